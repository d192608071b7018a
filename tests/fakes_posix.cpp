// The test doubles' Linux side: the log captured in a memory file, processes
// watched through pidfds.
#include "fakes.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace quillmeadow::fakes {

namespace {

// Both taking a mark and reading go through here, so whichever comes first installs the logger.
// MFD_CLOEXEC keeps the file from programs this process executes.
int capture_fd() {
    static const int fd = [] {
        const int f = memfd_create("log", MFD_CLOEXEC);
        logging::install(std::make_unique<logging::Logger>(nullptr, f, 2));
        return f;
    }();
    return fd;
}

std::string captured_log_from(long offset) {
    std::string all;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::pread(capture_fd(), buf, sizeof buf, offset);
        // End of file (0) and a read error (-1) both end the loop; what was gathered until then is
        // returned.
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
    return all;
}

}  // namespace

// Seeking to the end returns the current size, which becomes the mark: with 500 bytes already
// written, reading starts at offset 500 and leaves earlier records out.
LogCapture::LogCapture() : start_(::lseek(capture_fd(), 0, SEEK_END)) {}

TempDir::TempDir() {
    char tmpl[] = "/tmp/qm-test-XXXXXX";
    path = mkdtemp(tmpl);
}

// remove_all does not treat a folder that is already gone as an error, so a test may delete it
// itself.
TempDir::~TempDir() { std::filesystem::remove_all(path); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// Scopes on the same name must end in reverse order of their start, as each puts back the value it
// found.
ScopedEnv::~ScopedEnv() {
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// Polling a process descriptor does not reap, so unlike waitpid it works for processes that are
// not children and leaves the exit status to the parent.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    // A process descriptor becomes readable when the process ends.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;  // gone and reaped already
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    ::close(fd);
    // poll returns 1 once the process has ended and 0 when the limit passes first.
    return ready > 0;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    const std::string text = captured_log_from(start_);
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // Drop "[date][time]" (22 characters) to keep target, level and message.
        const std::string line = text.substr(pos, end - pos);
        // The cut goes by length alone: a line of 30 characters keeps its last 8, one of 22 or
        // fewer stays whole.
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
        // Tested only after a full look at the log, so text already there is found even with a
        // limit of zero.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace quillmeadow::fakes
