#pragma once
// The shell's own commands: decodes a page call's arguments, runs the command
// and answers the call. Unknown names are left to the window shell.

#include "shell/host/command_call.hpp"

namespace quillmeadow::commands {

// True when the name is one of ours (the call has been answered); false leaves
// the call unanswered.
bool dispatch(shell::CommandCall& call);

}  // namespace quillmeadow::commands
