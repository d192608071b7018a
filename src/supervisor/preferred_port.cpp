#include "supervisor/preferred_port.hpp"

#include "core/private_dir.hpp"
#include "logging/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags, 0600);
    // A lock file that is in the way (its permissions changed, a link or a
    // folder in its place) is made anew: it holds nothing. A shortage of
    // descriptors or memory is no reason to take another instance's lock away.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == ELOOP || errno == EISDIR || errno == ENXIO) &&
        (::unlink(path.c_str()) == 0 || ::rmdir(path.c_str()) == 0))
        fd = ::open(path.c_str(), flags | O_EXCL, 0600);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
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

PreferredPort::Record PreferredPort::read_record() const {
    const int fd = ::open((dir_ / kRecord).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Missing, or something that is no record of ours: replaced. A passing
        // shortage (descriptors, memory) leaves it for the next start.
        const bool bad = errno == ENOENT || errno == EACCES || errno == ELOOP || errno == ENXIO || errno == EISDIR;
        return {std::nullopt, bad};
    }
    char buffer[kRecordMax + 1];
    ssize_t n;
    do n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (n < 0) return {std::nullopt, err == EISDIR || err == EAGAIN};
    auto port = static_cast<std::size_t>(n) > kRecordMax ? std::nullopt
                                                          : parse_record(std::string_view(buffer, static_cast<std::size_t>(n)));
    return {port, !port};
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
    // The new name itself is in the folder's entries: on disk too.
    if (const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<std::uint16_t> choose_server_port(const PreferredPort* preferred, const PortDraw& draw) {
    const auto record = preferred ? preferred->read_record() : PreferredPort::Record{};
    if (record.port && port_free(*record.port)) return *record.port;
    auto port = choose_port(draw);
    if (record.port && port) {
        // The usual origin is back at the next start; the page's data is out of sight until then.
        logging::warn("the app's usual port " + std::to_string(*record.port) + " is taken: its saved data is not in " +
                      "reach until the next start");
    }
    // A taken port keeps its record; one that could not be read for a passing reason too.
    if (port && preferred && record.replaceable) (void)preferred->record(*port);  // without a record the next start chooses anew
    return port;
}

}  // namespace quillmeadow::supervisor
