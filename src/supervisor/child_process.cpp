#include "supervisor/child_process.hpp"

#include "core/executable_dir.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace quillmeadow::supervisor {

namespace asio = boost::asio;

namespace {

std::string os_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Counts the producers of a child's events; the last one to finish ends the stream.
struct StreamEnd {
    std::shared_ptr<ChildEventChannel> channel;
    std::atomic<int> producers{3};

    // Events are passed by reference to named objects: g++ 12 destroys
    // temporaries inside a co_await expression twice.
    asio::awaitable<void> send(const ChildEvent& ev) {
        ChildEvent copy = ev;
        co_await channel->async_send(boost::system::error_code{}, std::move(copy),
                                     asio::as_tuple(asio::use_awaitable));
    }
    asio::awaitable<void> producer_done() {
        if (producers.fetch_sub(1) == 1) {
            const ChildEvent end = EndOfStream{};
            co_await send(end);
        }
    }
};

template <class LineEvent>
asio::awaitable<void> read_lines(int fd, std::shared_ptr<StreamEnd> end) {
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
    asio::streambuf buffer;
    for (;;) {
        const auto read = co_await asio::async_read_until(pipe, buffer, '\n', asio::as_tuple(asio::use_awaitable));
        const auto& [ec, n] = read;
        if (ec) {
            // End of output: a last line without a terminator still counts.
            if (buffer.size() > 0) {
                const ChildEvent rest = LineEvent{std::string(asio::buffers_begin(buffer.data()),
                                                              asio::buffers_end(buffer.data()))};
                co_await end->send(rest);
            }
            if (ec != asio::error::eof) {
                const ChildEvent report = ErrorReport{ec.message()};
                co_await end->send(report);
            }
            break;
        }
        const ChildEvent line = LineEvent{std::string(
            asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(n))};
        buffer.consume(n);
        co_await end->send(line);
    }
    co_await end->producer_done();
}

// A free function, not a lambda: a coroutine's parameters live in its frame,
// a lambda's captures do not.
asio::awaitable<void> send_last(std::shared_ptr<StreamEnd> end, ChildEvent ev) {
    co_await end->send(ev);
    co_await end->producer_done();
}

Terminated termination_of(int status) {
    if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
    if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
    return {};
}

void close_fds_from(int low, int keep) {
    // close_range is async-signal-safe; fall back to a bounded loop on old kernels.
    if (syscall(SYS_close_range, low, keep - 1, 0) == 0 &&
        syscall(SYS_close_range, keep + 1, ~0U, 0) == 0)
        return;
    for (int fd = low; fd < 65536; ++fd)
        if (fd != keep) ::close(fd);
}

}  // namespace

ChildHandle::ChildHandle(ChildHandle&& other) noexcept : pid_(other.pid_), stdin_fd_(other.stdin_fd_) {
    other.pid_ = -1;
    other.stdin_fd_ = -1;
}

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
    if (this != &other) {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        pid_ = std::exchange(other.pid_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    }
    return *this;
}

ChildHandle::~ChildHandle() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

Result<void> ChildHandle::kill() {
    if (pid_ <= 0) return make_error("no child");
    if (::kill(-pid_, SIGKILL) != 0) return make_error("failed to end the child: " + os_text(errno));
    return {};
}

Result<std::filesystem::path> locate_sidecar(const std::string& name) {
    auto dir = executable_dir();
    if (!dir) return dir.error();
    return *dir / name;
}

Result<SpawnedChild> spawn(const LaunchDescription& launch, asio::io_context& io) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<std::string> env_strings;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos && launch.env.count(std::string(entry.substr(0, eq)))) continue;
        env_strings.emplace_back(entry);
    }
    for (const auto& [k, v] : launch.env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = launch.program.string();
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string cwd = launch.cwd.string();

    int in[2], out[2], err[2], status[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(status, O_CLOEXEC))
        return make_error("failed to create pipes: " + os_text(errno));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return make_error("failed to spawn " + program + ": " + os_text(errno));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) _exit(1);  // the shell died before the signal was armed
        ::setpgid(0, 0);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        close_fds_from(3, status[1]);
        int e = 0;
        if (::chdir(cwd.c_str()) != 0) e = errno;
        else {
            ::execve(program.c_str(), argv.data(), envp.data());
            e = errno;
        }
        [[maybe_unused]] auto n = ::write(status[1], &e, sizeof e);
        _exit(127);
    }
    ::setpgid(pid, pid);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(status[1]);
    int child_errno = 0;
    ssize_t got;
    do got = ::read(status[0], &child_errno, sizeof child_errno);
    while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return make_error("failed to spawn " + program + ": " + os_text(child_errno));
    }

    auto channel = std::make_shared<ChildEventChannel>(io, 64);
    auto end = std::make_shared<StreamEnd>();
    end->channel = channel;
    asio::co_spawn(io, read_lines<StdoutLine>(out[0], end), asio::detached);
    asio::co_spawn(io, read_lines<StderrLine>(err[0], end), asio::detached);
    std::thread([pid, end, &io] {
        int wstatus = 0;
        pid_t r;
        do r = ::waitpid(pid, &wstatus, 0);
        while (r < 0 && errno == EINTR);
        ChildEvent ev = r < 0 ? ChildEvent{ErrorReport{"failed to wait for the child: " + os_text(errno)}}
                              : ChildEvent{termination_of(wstatus)};
        asio::co_spawn(io, send_last(end, std::move(ev)), asio::detached);
    }).detach();
    return SpawnedChild{ChildHandle(pid, in[1]), channel};
}

asio::awaitable<ChildEvent> next_event(ChildEventChannel& events) {
    auto received = co_await events.async_receive(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(received)) co_return EndOfStream{};
    co_return std::move(std::get<1>(received));
}

}  // namespace quillmeadow::supervisor
