#pragma once
// The guardian's watch over a child's process group, shared by the small
// guard program and the in-process fallback. Only async-signal-safe calls:
// the fallback runs it in a forked copy of the multi-threaded shell.

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace quillmeadow::supervisor {

// The guard program started as `<guard> --exec <shell pid> <program> <args...>`
// starts the shell's child: with a SIGKILL on the shell's death, it becomes
// the program, or writes errno to kExecReportFd when it cannot.
inline constexpr const char* kExecArgument = "--exec";
inline constexpr int kExecReportFd = 3;

// The shell's exit request and a terminal's signals are not for the guardian:
// the group's child gets SIGTERM first and may take its time. The shell
// starts the guard program with these blocked until it ignores them, so none
// can end it before.
inline constexpr int kGuardianIgnores[] = {SIGTERM, SIGINT, SIGHUP};

inline void ignore_exit_requests() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int s : kGuardianIgnores) ::sigaction(s, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Blocks until every write end of `fd` is closed (the shell ended, however it
// ended, or let the group go), then ends the whole group, the caller with it.
[[noreturn]] inline void hold_group_until_released(int fd) {
    char byte;
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
    }
    ::kill(-::getpgrp(), SIGKILL);
    _exit(0);
}

}  // namespace quillmeadow::supervisor
