/*
 * Releases, kills and queries a child through a group object shared with its reaper, touching its
 * state here only under the group's mutex. A handle moved from or released has no group left: kill
 * then fails and ended answers true.
 */
#include "supervisor/child_process.hpp"

#include "core/executable_dir.hpp"
#include "supervisor/child_group.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace quillmeadow::supervisor {

namespace asio = boost::asio;

ChildHandle::ChildHandle(ChildHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), group_(std::move(other.group_)) {}

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
    if (this != &other) {
        // The child held until now loses its standard input but is not killed.
        release();
        pid_ = std::exchange(other.pid_, -1);
        group_ = std::move(other.group_);
    }
    return *this;
}

ChildHandle::~ChildHandle() { release(); }

void ChildHandle::release() {
    if (!group_) return;
    // Outlives the lock: this may be the last reference to the group.
    const auto group = std::move(group_);
    std::lock_guard lock(group->mutex);
    group->close_stdin();
    // Set under the mutex that mark_ended takes, so whichever of handle and reaper comes second
    // sees the other's flag and lets the group go.
    group->released = true;
    // Nobody can end the leftovers of an ended child any more.
    if (group->child_ended) group->let_go();
}

Result<void> ChildHandle::kill() {
    if (!group_) return make_error("no child");
    std::lock_guard lock(group_->mutex);
    return group_->end_all();
}

bool ChildHandle::ended() const {
    if (!group_) return true;
    std::lock_guard lock(group_->mutex);
    return group_->child_ended;
}

Result<std::filesystem::path> program_beside_shell(const std::string& name) {
    auto dir = executable_dir();
    if (!dir) return dir.error();
    return *dir / executable_file_name(name);
}

asio::awaitable<ChildEvent> next_event(ChildEventChannel& events) {
    // as_tuple returns a closed or cancelled channel's error instead of throwing it, so the reader
    // just sees the stream end.
    auto received = co_await events.async_receive(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(received)) co_return EndOfStream{};
    co_return std::move(std::get<1>(received));
}

}  // namespace quillmeadow::supervisor
