// The server's socket on Linux: Node inherits it as a descriptor.
#include "supervisor/server_socket.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <string>

namespace quillmeadow::supervisor {

namespace asio = boost::asio;

namespace {

// The backlog Node itself asks for.
constexpr int kBacklog = 511;

// Never one of the standard streams: a shell started with one of them
// closed would otherwise write its output into the socket or the pipe.
int above_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    // The copy gets the lowest free number from 3 up, so a socket that came back as 1 may become
    // 3. F_DUPFD_CLOEXEC sets close-on-exec again, since a duplicate does not take that flag over
    // from its source.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // close() may overwrite errno, and callers read errno when the duplicate failed.
    const int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

class HeldSocket final : public ServerSocket {
public:
    HeldSocket(core::UniqueFd socket, core::UniqueFd report_write, asio::posix::stream_descriptor report_read)
        : socket_(std::move(socket)), report_write_(std::move(report_write)), report_read_(std::move(report_read)) {}

    void hand_to(LaunchDescription& launch) override {
        // The position in this list decides the number the child sees: the socket at
        // kInheritedFdBase, the pipe's write end one above. Swapping the two means swapping the
        // variables below. Only raw numbers are passed, so this object has to keep both
        // descriptors open until the spawn is over.
        launch.inherited_fds = {socket_.get(), report_write_.get()};
        launch.env[kServerFdVariable] = std::to_string(kInheritedFdBase);
        launch.env[kReadyFdVariable] = std::to_string(kInheritedFdBase + 1);
    }

    // While this copy is open the read end never reports an end, and listening() would wait
    // forever for a Node that died early.
    void child_started() override { report_write_.reset(); }

    asio::awaitable<bool> listening() override {
        std::string said;
        std::array<char, 16> chunk;
        // A pipe may deliver the report in pieces: 6 bytes and then 4 make up the 10 of
        // kListeningReport. A shorter wrong text is judged only once more bytes arrive or the pipe
        // ends.
        while (said.size() < kListeningReport.size()) {
            const auto [ec, n] = co_await report_read_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return false;
            said.append(chunk.data(), n);
        }
        // Only the first 10 bytes count; whatever follows them in the same chunk is ignored.
        co_return said.compare(0, kListeningReport.size(), kListeningReport) == 0;
    }

private:
    core::UniqueFd socket_;
    core::UniqueFd report_write_;
    asio::posix::stream_descriptor report_read_;
};

Error listen_failure(std::uint16_t port, int err) {
    return make_error("failed to listen on 127.0.0.1:" + std::to_string(port) + ": " + core::os_error_text(err));
}

}  // namespace

Result<std::unique_ptr<ServerSocket>> hold_server_socket(std::uint16_t port, asio::io_context& io) {
    core::UniqueFd socket(above_standard_streams(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    if (socket.get() < 0) return listen_failure(port, errno);
    // Connections the last run left in TIME_WAIT do not keep the usual port
    // from us; a listener of anyone else's still does.
    const int one = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // From listen() on, the kernel completes connections before Node runs, so a successful connect
    // proves nothing about the server. Readiness therefore comes from the pipe.
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(socket.get(), kBacklog) != 0)
        return listen_failure(port, errno);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return listen_failure(port, errno);
    // Both ends get an owner before either is checked, so a failure with one still closes the
    // other.
    core::UniqueFd report_read(above_standard_streams(fds[0]));
    core::UniqueFd report_write(above_standard_streams(fds[1]));
    if (report_read.get() < 0 || report_write.get() < 0) return listen_failure(port, errno);
    try {
        asio::posix::stream_descriptor reader(io, report_read.get());
        // Released only after the reader has taken the descriptor: if its constructor throws,
        // report_read still closes it, and afterwards it is not closed twice.
        report_read.release();
        return std::unique_ptr<ServerSocket>(
            std::make_unique<HeldSocket>(std::move(socket), std::move(report_write), std::move(reader)));
    } catch (const std::exception& e) {
        return make_error("failed to listen on 127.0.0.1:" + std::to_string(port) + ": " + e.what());
    }
}

}  // namespace quillmeadow::supervisor
