#include "core/command_line_windows.hpp"

#include "core/wide_text_windows.hpp"

#include <windows.h>
#include <shellapi.h>

namespace quillmeadow::core {

std::vector<std::string> command_line_arguments() {
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; args && i < count; ++i) out.push_back(narrow(args[i]));
    // The array and its strings share one block, so a single call frees them all.
    if (args) ::LocalFree(args);
    return out;
}

}  // namespace quillmeadow::core
