#pragma once
// The process's arguments on Windows, where a program receives one command
// line and splits it itself. Windows only.

#include <string>
#include <vector>

namespace quillmeadow::core {

// The command line split as CommandLineToArgvW splits it (the program's own
// name first), each argument in UTF-8; a start-up link arrives among them.
std::vector<std::string> command_line_arguments();

}  // namespace quillmeadow::core
