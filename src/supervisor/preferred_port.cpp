#include "supervisor/preferred_port.hpp"

#include "core/private_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

namespace quillmeadow::supervisor {

namespace {

constexpr const char* kRecord = "server-port";
constexpr const char* kLock = "server-port.lock";
// "65535\n" and a little room: anything longer is not a record of ours.
constexpr std::size_t kRecordMax = 16;

int open_lock(const std::filesystem::path& path) {
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0600);
    // A lock file that cannot be opened (its permissions changed, a link in
    // its place) is made anew: it holds nothing.
    if (fd < 0 && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), flags | O_EXCL, 0600);
    return fd;
}

std::optional<std::uint16_t> parse_record(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || text[0] == '0' || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<PreferredPort> PreferredPort::claim(const std::filesystem::path& dir) {
    if (!make_private_dir(dir)) return std::nullopt;
    const int fd = open_lock(dir / kLock);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return PreferredPort(dir, fd);
}

PreferredPort::PreferredPort(PreferredPort&& other) noexcept
    : dir_(std::move(other.dir_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

PreferredPort::~PreferredPort() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::optional<std::uint16_t> PreferredPort::recorded() const {
    const int fd = ::open((dir_ / kRecord).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char buffer[kRecordMax + 1];
    ssize_t n;
    do n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0 || static_cast<std::size_t>(n) > kRecordMax) return std::nullopt;
    return parse_record(std::string_view(buffer, static_cast<std::size_t>(n)));
}

Result<void> PreferredPort::record(std::uint16_t port) const {
    const auto final_path = dir_ / kRecord;
    const auto temp_path = dir_ / (std::string(kRecord) + ".new");
    ::unlink(temp_path.c_str());
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(std::strerror(errno));
    const std::string text = std::to_string(port) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written || ::rename(temp_path.c_str(), final_path.c_str()) != 0) {
        const int failure = written ? errno : err;
        ::unlink(temp_path.c_str());
        return make_error(std::strerror(failure));
    }
    return {};
}

Result<std::uint16_t> choose_server_port(const PreferredPort* preferred, const PortDraw& draw) {
    const auto recorded = preferred ? preferred->recorded() : std::nullopt;
    if (recorded && port_free(*recorded)) return *recorded;
    auto port = choose_port(draw);
    // A taken port keeps its record: the usual origin is back at the next start.
    if (port && preferred && !recorded) (void)preferred->record(*port);  // without a record the next start chooses anew
    return port;
}

}  // namespace quillmeadow::supervisor
