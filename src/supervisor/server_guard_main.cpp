// qm-server-guard: the guardian of the server child's process group, started
// by the shell as the group's leader with the shell's pipe as standard input.
// A program of its own rather than a fork of the shell, so it holds none of
// the shell's memory while it waits.
#include "supervisor/group_guard.hpp"

int main() {
    quillmeadow::supervisor::ignore_exit_requests();
    quillmeadow::supervisor::hold_group_until_released(0);
}
