/*
 * Keeps, per frame, its listeners, its queued events as JSON text and at most one open wait. An
 * event is serialized for each frame that listens for it, queued, and handed over by flush once a
 * queue and a wait are both there, whichever came first. An entry exists only while its frame has
 * a listener: the last unlisten or a forget removes it.
 */
#include "shell/host/event_registry.hpp"

#include <boost/json/serialize.hpp>

namespace quillmeadow::shell {

Result<void> EventRegistry::listen(const FrameKey& key, const std::string& event, std::uint64_t handler) {
    if (event.size() > kMaxEventName)
        return make_error("event name too long (at most " + std::to_string(kMaxEventName) + " bytes)");
    auto it = frames_.find(key);
    if (it == frames_.end()) {
        if (frames_of(key.webview) >= kMaxFramesPerWebview)
            return make_error("too many listening frames (at most " + std::to_string(kMaxFramesPerWebview) + ")");
        // A new frame starts with a count of zero, so the listener limit below cannot refuse it
        // and leave an entry without listeners.
        it = frames_.emplace(key, Frame{}).first;
    }
    Frame& frame = it->second;
    auto& handlers = frame.listeners[event];
    // A repeated registration succeeds uncounted, so the count stays that of distinct pairs of
    // event and handler, and one unlisten undoes it.
    if (handlers.count(handler)) return {};
    if (frame.listener_count >= kMaxListenersPerFrame) {
        if (handlers.empty()) frame.listeners.erase(event);
        return make_error("too many listeners in this frame (at most " + std::to_string(kMaxListenersPerFrame) + ")");
    }
    handlers.insert(handler);
    ++frame.listener_count;
    return {};
}

void EventRegistry::unlisten(const FrameKey& key, const std::string& event, std::uint64_t handler) {
    auto it = frames_.find(key);
    if (it == frames_.end()) return;
    Frame& frame = it->second;
    auto ev = frame.listeners.find(event);
    if (ev == frame.listeners.end() || !ev->second.erase(handler)) return;
    --frame.listener_count;
    if (ev->second.empty()) frame.listeners.erase(ev);
    if (frame.listener_count > 0) return;
    // Nothing left to wait for: the frame's wait ends empty-handed.
    Waiter waiter = std::move(frame.waiter);
    // The entry goes before the waiter runs, so a waiter that calls back into the registry finds
    // the frame gone.
    frames_.erase(it);
    if (waiter) waiter(std::nullopt);
}

void EventRegistry::forget(const FrameKey& key) { frames_.erase(key); }

void EventRegistry::forget(std::uint64_t webview) {
    // Keys sort by web view, then token, and the empty token sorts first: for web view 7 this
    // erases from {7, ""} up to, but not including, {8, ""}.
    frames_.erase(frames_.lower_bound(FrameKey{webview, {}}), frames_.lower_bound(FrameKey{webview + 1, {}}));
}

void EventRegistry::deliver(const std::string& event, const boost::json::value& payload) {
    for (auto& [key, frame] : frames_) {
        auto it = frame.listeners.find(event);
        if (it == frame.listeners.end()) continue;
        boost::json::array ids(it->second.begin(), it->second.end());
        frame.queued.push_back(boost::json::serialize(
            boost::json::object{{"event", event}, {"payload", payload}, {"ids", std::move(ids)}}));
        frame.queued_bytes += frame.queued.back().size();
        // A frame that stopped taking its events keeps only the newest.
        while (frame.queued.size() > 1 &&
               (frame.queued.size() > kMaxQueuedPerFrame || frame.queued_bytes > kMaxQueuedBytesPerFrame)) {
            // At least one delivery stays, so a single one of 5 MiB still goes out though it is
            // over the 4 MiB bound.
            frame.queued_bytes -= frame.queued.front().size();
            frame.queued.pop_front();
        }
        flush(frame);
    }
}

void EventRegistry::wait(const FrameKey& key, Waiter waiter) {
    auto it = frames_.find(key);
    if (it == frames_.end()) {
        waiter(std::nullopt);
        return;
    }
    Frame& frame = it->second;
    // A frame waits once at a time; an earlier wait that is still open ends empty.
    if (frame.waiter) std::exchange(frame.waiter, {})(std::string("[]"));
    frame.waiter = std::move(waiter);
    flush(frame);
}

void EventRegistry::flush(Frame& frame) {
    if (!frame.waiter || frame.queued.empty()) return;
    std::string batch = "[";
    for (const auto& delivery : frame.queued) {
        if (batch.size() > 1) batch += ',';
        batch += delivery;
    }
    batch += ']';
    frame.queued.clear();
    frame.queued_bytes = 0;
    // The wait is emptied before the call, so a waiter that waits again at once has its new wait
    // kept.
    std::exchange(frame.waiter, {})(std::move(batch));
}

std::size_t EventRegistry::frames_of(std::uint64_t webview) const {
    return static_cast<std::size_t>(
        std::distance(frames_.lower_bound(FrameKey{webview, {}}), frames_.lower_bound(FrameKey{webview + 1, {}})));
}

}  // namespace quillmeadow::shell
