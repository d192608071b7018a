// The test doubles' Linux side: the log captured in a memory file, processes
// watched through pidfds.
#include "fakes.hpp"

#include "core/runtime.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quillmeadow::fakes {

namespace {

// The first call creates the memory file and installs the logger on it; the function-local static
// makes later calls, from whatever thread, return the same descriptor. It is never closed here,
// because the logger was given the same number to write to.
int capture_fd() {
    static const int fd = [] {
        const int f = memfd_create("log", MFD_CLOEXEC);
        logging::install(std::make_unique<logging::Logger>(nullptr, f, 2));
        return f;
    }();
    return fd;
}

}  // namespace

std::string captured_log_from(long offset) {
    std::string all;
    char buf[65536];
    for (;;) {
        // pread takes its own offset and leaves the descriptor's position alone, so reading does
        // not shift where a plain write would land. 70000 bytes can come as 65536, then 4464, then
        // 0.
        const ssize_t n = ::pread(capture_fd(), buf, sizeof buf, offset);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
    return all;
}

// The interval keeps Node's event loop busy; without it the script would end at once.
supervisor::LaunchDescription idle_child() { return {NODE_EXECUTABLE, {"-e", "setInterval(() => {}, 1000)"}, "/", {}}; }

bool deleted_names_linger() { return false; }

SigtermChild spawn_sigterm_child(OnSigterm on_sigterm, const std::filesystem::path& saved) {
    // The path is pasted into a single-quoted JavaScript string, so it must hold no quote or
    // backslash. With "{}" the handler does nothing, yet having one replaces the default death by
    // SIGTERM.
    const std::string answer = on_sigterm == OnSigterm::finish
                                   ? "setTimeout(() => { require('fs').writeFileSync('" + saved.string() +
                                         "', 'saved'); process.exit(0); }, 50)"
                                   : "{}";
    // The handler is registered before "up" is printed, so whoever has read "up" can send SIGTERM
    // at once. With its stdio ignored, the grandchild does not keep the child's output pipes open
    // after the child ends.
    auto child = supervisor::spawn(
        {NODE_EXECUTABLE,
         {"-e", "const c = require('child_process').spawn(process.execPath, ['-e', "
                "\"process.on('SIGTERM', () => {}); setInterval(() => {}, 1e9)\"], {stdio: 'ignore'});"
                "process.on('SIGTERM', () => " + answer + "); console.log('up'); console.log(c.pid);"
                "setInterval(() => {}, 1000);"},
         "/",
         {}},
        core::runtime());
    if (!child) throw std::runtime_error("the child did not start: " + child.error().display());
    std::vector<std::string> lines;
    while (lines.size() < 2) {
        const auto event = next_event_within(*child->events);
        // Whatever Node prints to stderr, such as a warning, does not count towards the two lines.
        if (std::holds_alternative<supervisor::StderrLine>(event)) continue;
        const auto* line = std::get_if<supervisor::StdoutLine>(&event);
        if (!line) throw std::runtime_error("the child ended before it said up and its child's pid");
        lines.push_back(line->bytes);
    }
    if (lines[0] != "up\n") throw std::runtime_error("the child said " + lines[0] + " where it says up");
    // Lines arrive with their line feed: stoi reads "4321\n" as 4321, and throws if no number
    // leads.
    return {std::move(*child), static_cast<pid_t>(std::stoi(lines[1]))};
}

LogCapture::LogCapture() : start_(::lseek(capture_fd(), 0, SEEK_END)) {}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/qm-test-XXXXXX";
    path = mkdtemp(tmpl);
}

TempDir::~TempDir() { std::filesystem::remove_all(path); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv may invalidate getenv's pointer. An empty optional
    // means the variable was unset, which differs from set to an empty value.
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

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    // A process descriptor becomes readable when the process ends.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Failing to open for another reason gives false, the same answer as a process still running.
    if (fd < 0) return errno == ESRCH;  // gone and reaped already
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready > 0;
}

}  // namespace quillmeadow::fakes
