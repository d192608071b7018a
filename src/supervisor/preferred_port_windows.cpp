// The preferred port's files on Windows. The lock is a byte-range lock on the
// lock file, held until its handle closes, which the system does when the
// process ends however it ends. The files inherit the access of the folder,
// which under Local AppData is the user's own; no reparse point is followed.
#include "supervisor/preferred_port_io.hpp"

#include "core/private_dir.hpp"

#include "core/os_error_windows.hpp"
#include "core/unique_handle_windows.hpp"

#include <windows.h>

#include <system_error>

namespace quillmeadow::supervisor::port_record_io {

namespace {

constexpr DWORD kNoLinks = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

// A plain file on disk: no folder, no link, no device.
bool plain_file(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Without sharing deletion: no other instance can remove the file while it is held.
HANDLE open_lock_file(const std::filesystem::path& path, DWORD disposition) {
    return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         disposition, kNoLinks, nullptr);
}

core::UniqueHandle open_lock(const std::filesystem::path& path) {
    core::UniqueHandle file(open_lock_file(path, OPEN_ALWAYS));
    if (file && plain_file(file.get())) return file;
    // A lock file that is in the way (a link or a folder in its place) is made
    // anew: it holds nothing. A file another instance holds is never in the
    // way: it shares no deletion, and opening it succeeds.
    if (!file && ::GetLastError() != ERROR_ACCESS_DENIED) return {};
    file.reset();
    if (!::DeleteFileW(path.c_str()) && !::RemoveDirectoryW(path.c_str())) return {};
    file.reset(open_lock_file(path, CREATE_NEW));
    if (file && !plain_file(file.get())) return {};
    return file;
}

}  // namespace

std::unique_ptr<core::Held> take_lock(const std::filesystem::path& dir, const std::filesystem::path& lock) {
    if (!make_private_dir(dir)) return nullptr;
    core::UniqueHandle file = open_lock(lock);
    if (!file) return nullptr;
    OVERLAPPED whole{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
        return nullptr;
    return std::make_unique<core::HeldHandle>(std::move(file));
}

Contents read_file(const std::filesystem::path& file, std::size_t limit) {
    const core::UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, kNoLinks, nullptr));
    if (!handle) {
        // Missing, or something that is no record of ours (a folder cannot be
        // opened as a file): replaced. A file someone holds without sharing,
        // or a passing shortage, leaves it for the next start.
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return {std::nullopt, missing || error == ERROR_ACCESS_DENIED, missing};
    }
    if (!plain_file(handle.get())) return {std::nullopt, true};
    std::string bytes(limit, '\0');
    DWORD n = 0;
    if (!::ReadFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) return {std::nullopt, false};
    bytes.resize(n);
    return {std::move(bytes), false};
}

Result<void> replace_file(const std::filesystem::path& file, const std::filesystem::path& temp, std::string_view text) {
    ::DeleteFileW(temp.c_str());
    core::UniqueHandle handle(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, kNoLinks, nullptr));
    if (!handle) return make_error(core::last_error_text());
    DWORD n = 0;
    DWORD error = ERROR_SUCCESS;
    if (!::WriteFile(handle.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr) ||
        !::FlushFileBuffers(handle.get()))
        error = ::GetLastError();
    else if (n != text.size())
        error = ERROR_HANDLE_DISK_FULL;
    bool done = error == ERROR_SUCCESS;
    handle.reset();  // closed before the rename
    // The rename itself reaches the disk before the call returns.
    if (done && !::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        done = false;
        error = ::GetLastError();
    }
    if (done) return {};
    ::DeleteFileW(temp.c_str());
    return make_error(core::windows_error_text(error));
}

}  // namespace quillmeadow::supervisor::port_record_io
