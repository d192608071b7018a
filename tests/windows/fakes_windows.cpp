// The test doubles' Windows side.
#include "fakes.hpp"

#include "core/wide_text.hpp"

#include <windows.h>

#include <cstdlib>
#include <random>

namespace quillmeadow::fakes {

TempDir::TempDir() {
    std::mt19937_64 random{std::random_device{}()};
    for (;;) {
        path = std::filesystem::temp_directory_path() / ("qm-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(path)) return;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::_putenv_s(name, value ? value : "");  // an empty value removes the variable
}

ScopedEnv::~ScopedEnv() { ::_putenv_s(name_.c_str(), saved_ ? saved_->c_str() : ""); }

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process any more
    const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    ::CloseHandle(process);
    return waited == WAIT_OBJECT_0;
}

}  // namespace quillmeadow::fakes
