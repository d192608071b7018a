#pragma once
// Which frames listen for which events, and the events on their way to them.
// A listener belongs to the frame document that registered it (a web view and
// a token the shell's own script world made for that document); an event goes
// to that frame only. Each frame takes its events
// by waiting for them: the wait is answered at once when some are queued,
// else when the next one comes. Main thread only.

#include "core/result.hpp"

#include <boost/json/value.hpp>

#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace quillmeadow::shell {

struct FrameKey {
    std::uint64_t webview = 0;
    std::string frame;
    auto operator<=>(const FrameKey&) const = default;
};

class EventRegistry {
public:
    // Bounds on what pages can make the shell keep.
    static constexpr std::size_t kMaxEventName = 256;
    static constexpr std::size_t kMaxListenersPerFrame = 256;
    static constexpr std::size_t kMaxFramesPerWebview = 128;
    static constexpr std::size_t kMaxQueuedPerFrame = 256;
    static constexpr std::size_t kMaxQueuedBytesPerFrame = 4 * 1024 * 1024;

    // Gets a frame's next events as a JSON array text of {event, payload, ids},
    // or nothing when the frame listens for nothing any more.
    using Waiter = std::function<void(std::optional<std::string> batch)>;

    // The caller has checked that the frame's origin may listen.
    Result<void> listen(const FrameKey& frame, const std::string& event, std::uint64_t handler);
    void unlisten(const FrameKey& frame, const std::string& event, std::uint64_t handler);
    // The frame's document, or every document of the web view, is gone.
    void forget(const FrameKey& frame);
    void forget(std::uint64_t webview);

    void deliver(const std::string& event, const boost::json::value& payload);
    void wait(const FrameKey& frame, Waiter waiter);

private:
    struct Frame {
        std::map<std::string, std::set<std::uint64_t>> listeners;
        std::size_t listener_count = 0;
        std::deque<std::string> queued;  // serialized deliveries, oldest first
        std::size_t queued_bytes = 0;
        Waiter waiter;
    };
    static void flush(Frame& frame);
    std::size_t frames_of(std::uint64_t webview) const;

    std::map<FrameKey, Frame> frames_;
};

}  // namespace quillmeadow::shell
