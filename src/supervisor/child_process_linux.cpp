// A child on Linux: started with posix_spawn into a process group that a
// guardian holds, reaped through pidfds.
#include "supervisor/child_process.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "supervisor/child_output.hpp"
#include "supervisor/group_guard.hpp"
#include "supervisor/spawn_plan.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>

extern char** environ;

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434  // the same number on every architecture that has it
#endif

namespace quillmeadow::supervisor {

namespace asio = boost::asio;
using namespace child_output;  // the reading of a child's output, shared by both systems

namespace {

// A child's process group, held by its guardian.
struct GuardedGroup final : ChildGroup {
    pid_t guardian = -1;  // also the group id
    bool group_gone = false;    // the guardian has ended: its id may be reused, never signal it again
    int guard_fd = -1;          // the shell's end of the guardian's pipe
    int stdin_fd = -1;          // the shell's end of the child's standard input

    // Should the reaper never run, the guardian still ends the group once
    // the group's last owner is gone.
    ~GuardedGroup() override {
        close_guard();
        close_stdin();
    }

    void close_stdin() override {
        if (stdin_fd >= 0) ::close(stdin_fd);
        stdin_fd = -1;
    }
    // Closing its pipe lets the guardian end the group.
    void let_go() override { close_guard(); }
    Result<void> end_all() override;

    void close_guard() {
        if (guard_fd >= 0) ::close(guard_fd);
        guard_fd = -1;
    }
};

}  // namespace

namespace {

struct Pipe {
    core::UniqueFd read, write;
};

// Both ends close on exec, and neither is 0, 1 or 2, so moving the child's
// ends onto its standard streams can never overwrite another pipe.
Result<void> make_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return make_error("failed to create pipes: " + core::os_error_text(errno));
    for (int& fd : fds) {
        if (fd > 2) continue;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int err = errno;
        ::close(fd);
        fd = moved;
        if (moved < 0) {
            for (int other : fds)
                if (other >= 0) ::close(other);
            return make_error("failed to create pipes: " + core::os_error_text(err));
        }
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    return {};
}

Terminated termination_of(int status) {
    if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
    if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
    return {};
}

pid_t wait_for(pid_t pid, int* status, int options = 0) {
    pid_t r;
    do r = ::waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

// A descriptor that becomes readable when the process `pid` (a child not yet
// reaped) has ended; close-on-exec. Linux 5.3 or later: -1 with errno set
// (ENOSYS) on older kernels. glibc before 2.36 has no wrapper.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits, on the runtime, for the child's end and then for its guardian's,
// each through a pidfd, and reaps both: no thread waits for either.
asio::awaitable<void> reap(asio::posix::stream_descriptor child_end, asio::posix::stream_descriptor guardian_end,
                           pid_t pid, std::shared_ptr<GuardedGroup> group, std::shared_ptr<StreamEnd> end,
                           std::function<void()> on_exit) {
    int wstatus = 0, wait_error = 0;
    pid_t reaped = 0;
    boost::system::error_code watch_error;
    do {
        std::tie(watch_error) = co_await child_end.async_wait(asio::posix::descriptor_base::wait_read,
                                                              asio::as_tuple(asio::use_awaitable));
        reaped = wait_for(pid, &wstatus, WNOHANG);
        wait_error = errno;
    } while (reaped == 0 && !watch_error);
    // Closed before the end is reported, so a reader that saw the end sees
    // no descriptor of this child left behind.
    boost::system::error_code ignored;
    child_end.close(ignored);
    if (on_exit) on_exit();
    ChildEvent ev = reaped > 0  ? ChildEvent{termination_of(wstatus)}
                    : reaped < 0 ? ChildEvent{ErrorReport{"failed to wait for the child: " + core::os_error_text(wait_error)}}
                                 : ChildEvent{ErrorReport{"failed to wait for the child: " + watch_error.message()}};
    group->mark_ended();
    asio::co_spawn(child_end.get_executor(), send_last(end, std::move(ev)), asio::detached);

    // The guardian holds the group id until it ends; only now is it waited
    // for, so the group is signalled as long as the child may be in it.
    for (;;) {
        const auto [error] = co_await guardian_end.async_wait(asio::posix::descriptor_base::wait_read,
                                                              asio::as_tuple(asio::use_awaitable));
        // The runtime's own failure: the guardian stays unreaped, its group
        // id held and never signalled after it may be reused.
        if (error) co_return;
        siginfo_t info{};
        int r;
        do r = ::waitid(P_PID, static_cast<id_t>(group->guardian), &info, WEXITED | WNOHANG | WNOWAIT);
        while (r != 0 && errno == EINTR);
        if (r != 0 || info.si_pid != 0) break;
    }
    // Marked gone before it is reaped, so the id is never signalled after it may be reused.
    std::lock_guard lock(group->mutex);
    group->group_gone = true;
    guardian_end.close(ignored);
    wait_for(group->guardian, nullptr);
}

// Closes every descriptor from `low` up.
void close_fds_from(int low) {
    // close_range is async-signal-safe; fall back to a bounded loop on old kernels.
    if (syscall(SYS_close_range, low, ~0U, 0) == 0) return;
    for (int fd = low; fd < 65536; ++fd) ::close(fd);
}

// The fallback guardian, in a forked copy of the shell: only
// async-signal-safe calls. It takes the pipe as standard input and keeps
// nothing else of the shell's: not its display connection, not its standard
// output (a reader waiting for its end would wait for us).
[[noreturn]] void guard_group_in_fork(int guard_fd) {
    ::setpgid(0, 0);
    ignore_exit_requests();
    ::dup2(guard_fd, 0);
    close_fds_from(1);
    ::prctl(PR_SET_NAME, "qm-server-guard");
    hold_group_until_released(0);
}

// Starts the guardian as the leader of a new group, with the read end of the
// shell's pipe as its standard input: the guard program where it can start
// (`from_program` then), a fork of the shell otherwise. The guardian's id, or
// -1 with errno set.
pid_t start_guardian(int guard_fd, const std::string& guard_program, bool& from_program) {
    from_program = false;
    if (!guard_program.empty()) {
        SpawnPlan plan;
        plan.group(0)
            .blocked_signals(kGuardianIgnores)
            .move_fd(guard_fd, 0)
            .close_from(1);
        char* const argv[] = {const_cast<char*>(guard_program.c_str()), nullptr};
        char* const envp[] = {nullptr};
        pid_t pid = -1;
        if (plan.start(pid, guard_program.c_str(), argv, envp) == 0) {
            from_program = true;
            return pid;
        }
    }
    const pid_t pid = ::fork();
    if (pid == 0) guard_group_in_fork(guard_fd);
    if (pid > 0) ::setpgid(pid, pid);  // as the guardian does: the group exists before the child joins it
    return pid;
}

}  // namespace

Result<void> GuardedGroup::end_all() {
    Result<void> result;
    if (!group_gone && ::kill(-guardian, SIGKILL) != 0)
        result = make_error("failed to end the child: " + core::os_error_text(errno));
    close_guard();  // should the signal have failed, the guardian ends the group
    return result;
}

Result<void> ChildHandle::terminate(std::chrono::milliseconds grace) {
    if (!group_) return make_error("no child");
    auto& group = static_cast<GuardedGroup&>(*group_);  // the only kind spawned here
    std::unique_lock lock(group.mutex);
    // The guardian ignores SIGTERM; a failure here is covered by the SIGKILL below.
    if (!group.child_ended && !group.group_gone) ::kill(-group.guardian, SIGTERM);
    group.ended_changed.wait_for(lock, grace, [&] { return group.child_ended; });
    // Whatever else the child started in its group ends with it.
    return group.end_all();
}

std::string executable_file_name(const std::string& name) { return name; }

namespace {

// Strings for an exec call, and the null-terminated array pointing into them.
class ExecStrings {
public:
    explicit ExecStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
        for (auto& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    ExecStrings(const ExecStrings&) = delete;  // the pointers point into these strings
    ExecStrings& operator=(const ExecStrings&) = delete;
    char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// The base environment (the shell's own unless given), with the launch's values in place of its own.
std::vector<std::string> child_environment(const LaunchDescription& launch) {
    const auto& values = launch.env;
    std::vector<std::string> base;
    if (launch.base_environment) base = *launch.base_environment;
    else
        for (char** e = environ; e && *e; ++e) base.emplace_back(*e);
    std::vector<std::string> env;
    for (const auto& entry_text : base) {
        std::string_view entry(entry_text);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos && values.count(std::string(entry.substr(0, eq)))) continue;
        env.emplace_back(entry);
    }
    for (const auto& [k, v] : values) env.push_back(k + "=" + v);
    return env;
}

struct ChildPipes {
    Pipe in, out, err, exec_report;
    // Copies of the inherited descriptors above every number they move to,
    // so no move can overwrite one that is still to come.
    std::vector<core::UniqueFd> inherited;
};

Result<void> copy_inherited(const std::vector<int>& fds, ChildPipes& pipes) {
    const int above = kInheritedFdBase + static_cast<int>(fds.size());
    for (int fd : fds) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, above);
        if (copy < 0) return make_error("failed to pass a descriptor: " + core::os_error_text(errno));
        pipes.inherited.emplace_back(copy);
    }
    return {};
}

// Starts the child in the guardian's group with the pipes as its standard
// streams; 0, or the errno of the exec that failed. Through the guard program
// where it runs (`through_guard`: it asks for SIGKILL should the shell die,
// then becomes the program), so the child ends with the shell even when its
// guardian was ended first; that program reports a failed exec on the report pipe.
int start_in_group(pid_t guardian, ChildPipes& pipes, const ExecStrings& argv, const ExecStrings& envp,
                   const std::string& cwd, bool through_guard, pid_t& pid) {
    constexpr int kRestoredSignals[] = {SIGPIPE, SIGXFSZ};
    SpawnPlan plan;
    plan.group(guardian)
        .blocked_signals({})
        .default_signals(kRestoredSignals)
        .move_fd(pipes.in.read.get(), 0)
        .move_fd(pipes.out.write.get(), 1)
        .move_fd(pipes.err.write.get(), 2)
        .move_fd(pipes.exec_report.write.get(), kExecReportFd);
    int next = kInheritedFdBase;
    for (const auto& fd : pipes.inherited) plan.move_fd(fd.get(), next++);
    plan.close_from(next).chdir(cwd.c_str());
    int e = plan.start(pid, argv.get()[0], argv.get(), envp.get());
    pipes.exec_report.write.reset();
    pipes.inherited.clear();
    if (e != 0 || !through_guard) return e;
    // Nothing to read once the program runs; the reason when it could not.
    int reported = 0;
    ssize_t n;
    do n = ::read(pipes.exec_report.read.get(), &reported, sizeof reported);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof reported)) return 0;
    wait_for(pid, nullptr);
    return reported;
}

// A started child that cannot be watched: its group is ended and both are reaped.
void abandon(pid_t pid, pid_t guardian, core::UniqueFd& guard) {
    ::kill(-guardian, SIGKILL);
    wait_for(pid, nullptr);
    guard.reset();
    wait_for(guardian, nullptr);
}

}  // namespace

Result<SpawnedChild> spawn(const LaunchDescription& launch, asio::io_context& io) {
    const std::string program = launch.program.string();
    const std::string guard_program = launch.guard_program.string();
    const ExecStrings envp(child_environment(launch));
    Pipe guard;
    ChildPipes pipes;
    for (Pipe* p : {&guard, &pipes.in, &pipes.out, &pipes.err, &pipes.exec_report})
        if (auto made = make_pipe(*p); !made) return made.error();
    if (auto copied = copy_inherited(launch.inherited_fds, pipes); !copied)
        return make_error("failed to spawn " + program + ": " + copied.error().display());

    // The child never runs outside the guarded group: the spawn fails if it
    // cannot join it. Should the shell die at any point from here on, the
    // guardian sees its pipe close and ends the group, the child with it.
    bool guard_runs_program = false;
    const pid_t guardian = start_guardian(guard.read.get(), guard_program, guard_runs_program);
    if (guardian < 0) return make_error("failed to spawn " + program + ": " + core::os_error_text(errno));
    guard.read.reset();
    std::vector<std::string> args{program};
    if (guard_runs_program) args = {guard_program, kExecArgument, std::to_string(::getpid()), program};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    pid_t pid = -1;
    if (const int e = start_in_group(guardian, pipes, ExecStrings(std::move(args)), envp, launch.cwd.string(),
                                       guard_runs_program, pid)) {
        // Lets the guardian go (it ends its group and itself) and reaps it.
        guard.write.reset();
        wait_for(guardian, nullptr);
        return make_error("failed to spawn " + program + ": " + core::os_error_text(e));
    }
    pipes.in.read.reset();
    pipes.out.write.reset();
    pipes.err.write.reset();
    pipes.exec_report.read.reset();

    // The child's end and then the guardian's are waited for on the runtime,
    // each through a pidfd: opened now, while neither can have been reaped.
    core::UniqueFd child_end(open_pidfd(pid));
    core::UniqueFd guardian_end(child_end.get() >= 0 ? open_pidfd(guardian) : -1);
    if (guardian_end.get() < 0) {
        const int watch_error = errno;
        child_end.reset();
        abandon(pid, guardian, guard.write);
        return make_error("failed to spawn " + program +
                          ": failed to watch for its end (pidfd_open needs Linux 5.3 or later): " + core::os_error_text(watch_error));
    }
    std::optional<asio::posix::stream_descriptor> out_pipe, err_pipe, child_watch, guardian_watch;
    try {
        // Registered with the runtime here, where a failure (its own first
        // descriptors may not fit under the limit) is the spawn's error.
        for (auto [watch, fd] : {std::pair{&out_pipe, &pipes.out.read}, std::pair{&err_pipe, &pipes.err.read},
                                 std::pair{&child_watch, &child_end}, std::pair{&guardian_watch, &guardian_end}}) {
            watch->emplace(io, fd->get());
            fd->release();
        }
    } catch (const std::exception& e) {
        for (auto* watch : {&out_pipe, &err_pipe, &child_watch, &guardian_watch}) watch->reset();
        child_end.reset();
        guardian_end.reset();
        abandon(pid, guardian, guard.write);
        return make_error("failed to spawn " + program + ": " + e.what());
    }
    auto group = std::make_shared<GuardedGroup>();
    group->guardian = guardian;
    group->guard_fd = guard.write.release();
    group->stdin_fd = pipes.in.write.release();
    auto channel = std::make_shared<ChildEventChannel>(io, kEventsInFlight);
    auto end = std::make_shared<StreamEnd>();
    end->channel = channel;
    asio::co_spawn(io, reap(std::move(*child_watch), std::move(*guardian_watch), pid, group, end, launch.on_exit),
                   asio::detached);
    asio::co_spawn(io, read_lines<StdoutLine>(std::move(*out_pipe), launch.max_line_bytes, end), asio::detached);
    asio::co_spawn(io, read_lines<StderrLine>(std::move(*err_pipe), launch.max_line_bytes, end), asio::detached);
    return SpawnedChild{ChildHandle(pid, std::move(group)), channel};
}

}  // namespace quillmeadow::supervisor
