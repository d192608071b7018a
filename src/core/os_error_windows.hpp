#pragma once
// A Windows error code as the shell reports it: "<message> (os error N)".
// Windows only.

#include "core/wide_text_windows.hpp"

#include <windows.h>

#include <string>

namespace quillmeadow::core {

inline std::string windows_error_text(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(message, length) : L"unknown error";
    if (message) ::LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return narrow(text) + " (os error " + std::to_string(code) + ")";
}

inline std::string last_error_text() { return windows_error_text(::GetLastError()); }

}  // namespace quillmeadow::core
