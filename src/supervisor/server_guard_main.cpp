// qm-server-guard: the guardian of the server child's process group, started
// by the shell as the group's leader with the shell's pipe as standard input.
// A program of its own rather than a fork of the shell, so it holds none of
// the shell's memory while it waits.
#include "supervisor/group_guard.hpp"

#include <fcntl.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Becomes the shell's child program, which the kernel ends with SIGKILL when
// the shell dies: a net under the guardian, should the guardian be gone first.
[[noreturn]] void exec_child(const char* shell, char** argv) {
    using namespace quillmeadow::supervisor;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The shell may have died before the request was made.
    if (::getppid() != static_cast<pid_t>(std::strtol(shell, nullptr, 10))) _exit(127);
    ::fcntl(kExecReportFd, F_SETFD, FD_CLOEXEC);
    ::execv(argv[0], argv);
    const int err = errno;
    [[maybe_unused]] auto n = ::write(kExecReportFd, &err, sizeof err);
    _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillmeadow::supervisor;
    if (argc >= 4 && std::strcmp(argv[1], kExecArgument) == 0) exec_child(argv[2], argv + 3);
    ignore_exit_requests();
    hold_group_until_released(0);
}
