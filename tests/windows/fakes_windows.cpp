// The test doubles' Windows side.
#include "fakes.hpp"

#include "core/wide_text_windows.hpp"
#include "windows/roles.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace quillmeadow::fakes {

namespace {

// The capture: a temporary file the logger appends to through one
// descriptor, read back through another.
struct Capture {
    int write_fd = -1, read_fd = -1;
    // Held across a seek and the reads after it: read_fd has a single position, which another
    // reader would move.
    std::mutex reading;
};

Capture& capture() {
    // The first call opens the file and installs the logger, once even with several threads. The
    // process id in the name keeps test programs that run side by side apart.
    static Capture* c = [] {
        auto* made = new Capture;  // lives until the process ends, as the logger does
        const auto path = (std::filesystem::temp_directory_path() /
                           ("qm-log-capture-" + std::to_string(::GetCurrentProcessId()))).wstring();
        ::_wsopen_s(&made->write_fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND | _O_BINARY, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE);
        ::_wsopen_s(&made->read_fd, path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, _S_IREAD);
        logging::install(std::make_unique<logging::Logger>(nullptr, made->write_fd, 2));
        return made;
    }();
    return *c;
}

}  // namespace

// Returns what was logged from byte `offset` to the present end of the file. Both descriptors are
// binary, so no line ending is translated and offsets count real bytes.
std::string captured_log_from(long offset) {
    Capture& c = capture();
    std::lock_guard lock(c.reading);
    std::string all;
    char buf[65536];
    ::_lseeki64(c.read_fd, offset, SEEK_SET);
    for (;;) {
        const int n = ::_read(c.read_fd, buf, sizeof buf);
        // Zero is the end of the file and -1 a failure; either way the text read so far is
        // returned.
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
}

LogCapture::LogCapture() {
    Capture& c = capture();
    std::lock_guard lock(c.reading);
    // The present end of the file becomes the start, which leaves out whatever earlier tests
    // logged.
    start_ = static_cast<long>(::_lseeki64(c.read_fd, 0, SEEK_END));
}

TempDir::TempDir() {
    std::mt19937_64 random{std::random_device{}()};
    for (;;) {
        path = std::filesystem::temp_directory_path() / ("qm-test-" + std::to_string(random()));
        // False means that the directory already exists, so another number is tried; other
        // failures throw.
        if (std::filesystem::create_directory(path)) return;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // With an error code nothing is thrown from the destructor, for instance when a file in it is
    // still open.
    std::filesystem::remove_all(path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since getenv's pointer may not survive it. For an
    // unset variable saved_ stays empty, and the destructor removes the variable again.
    if (const char* old = std::getenv(name)) saved_ = old;
    ::_putenv_s(name, value ? value : "");  // an empty value removes the variable
}

ScopedEnv::~ScopedEnv() { ::_putenv_s(name_.c_str(), saved_ ? saved_->c_str() : ""); }

supervisor::LaunchDescription idle_child() { return roles::as("sleep"); }

bool deleted_names_linger() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this name and Windows' own does not, so the answer is true under Wine.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Any other failure, such as denied access, counts as not ended.
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process any more
    const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    ::CloseHandle(process);
    // A limit of zero only asks whether the process has ended by now; a timeout gives false.
    return waited == WAIT_OBJECT_0;
}

}  // namespace quillmeadow::fakes
