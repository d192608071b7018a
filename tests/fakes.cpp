#include "fakes.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fstream>
#include <iterator>
#include <thread>

namespace quillmeadow::fakes {

namespace {

int capture_fd() {
    static const int fd = [] {
        const int f = memfd_create("log", MFD_CLOEXEC);
        logging::install(std::make_unique<logging::Logger>(nullptr, f, 2));
        return f;
    }();
    return fd;
}

std::string read_from(long offset) {
    std::string all;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::pread(capture_fd(), buf, sizeof buf, offset);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
    return all;
}

}  // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/qm-test-XXXXXX";
    path = mkdtemp(tmpl);
}

TempDir::~TempDir() { std::filesystem::remove_all(path); }

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string send_raw(std::uint16_t port, const std::string& request) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket, asio::buffer(request));
    std::string reply;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    return reply;
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    // A process descriptor becomes readable when the process ends.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;  // gone and reaped already
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready > 0;
}

LogCapture::LogCapture() : start_(::lseek(capture_fd(), 0, SEEK_END)) {}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    const std::string text = read_from(start_);
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // Drop "[date][time]" (22 characters) to keep target, level and message.
        const std::string line = text.substr(pos, end - pos);
        out.push_back(line.size() > 22 ? line.substr(22) : line);
        pos = end + 1;
    }
    return out;
}

bool LogCapture::wait_for(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace quillmeadow::fakes
