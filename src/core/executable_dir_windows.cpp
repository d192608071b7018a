#include "core/executable_dir.hpp"

#include "core/os_error_windows.hpp"

#include <windows.h>

#include <string>

namespace quillmeadow {

Result<std::filesystem::path> executable_dir() {
    // The path may be longer than MAX_PATH; the call says so by filling the buffer.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return make_error("cannot find the executable's folder: " + core::last_error_text());
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path).parent_path();
        }
        if (path.size() >= 32768) return make_error("cannot find the executable's folder: the path is too long");
        path.resize(path.size() * 2);
    }
}

}  // namespace quillmeadow
