#include "supervisor/child_process.hpp"

#include "core/executable_dir.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace quillmeadow::supervisor {

namespace asio = boost::asio;

ChildHandle::ChildHandle(ChildHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), group_(std::move(other.group_)) {}

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        group_ = std::move(other.group_);
    }
    return *this;
}

ChildHandle::~ChildHandle() { release(); }

Result<std::filesystem::path> locate_sidecar(const std::string& name) {
    auto dir = executable_dir();
    if (!dir) return dir.error();
    return *dir / executable_file_name(name);
}

asio::awaitable<ChildEvent> next_event(ChildEventChannel& events) {
    auto received = co_await events.async_receive(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(received)) co_return EndOfStream{};
    co_return std::move(std::get<1>(received));
}

}  // namespace quillmeadow::supervisor
