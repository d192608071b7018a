// The preferred port's files on Windows. The lock is a byte-range lock on the
// lock file, held until its handle closes, which the system does when the
// process ends however it ends. The files inherit the access of the folder,
// which under Local AppData is the user's own; no reparse point is followed.
#include "supervisor/preferred_port_io.hpp"

#include "core/private_dir.hpp"

#include "core/windows_error.hpp"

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

HANDLE open_lock(const std::filesystem::path& path) {
    HANDLE file = open_lock_file(path, OPEN_ALWAYS);
    if (file != INVALID_HANDLE_VALUE && plain_file(file)) return file;
    // A lock file that is in the way (a link or a folder in its place) is made
    // anew: it holds nothing. A file another instance holds is never in the
    // way: it shares no deletion, and opening it succeeds.
    const DWORD error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    else if (error != ERROR_ACCESS_DENIED) return INVALID_HANDLE_VALUE;
    if (!::DeleteFileW(path.c_str()) && !::RemoveDirectoryW(path.c_str())) return INVALID_HANDLE_VALUE;
    file = open_lock_file(path, CREATE_NEW);
    if (file != INVALID_HANDLE_VALUE && !plain_file(file)) {
        ::CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace

Handle take_lock(const std::filesystem::path& dir, const std::filesystem::path& lock) {
    if (!make_private_dir(dir)) return kNoLock;
    const HANDLE file = open_lock(lock);
    if (file == INVALID_HANDLE_VALUE) return kNoLock;
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        ::CloseHandle(file);
        return kNoLock;
    }
    return reinterpret_cast<Handle>(file);
}

void release_lock(Handle lock) { ::CloseHandle(reinterpret_cast<HANDLE>(lock)); }

Contents read_file(const std::filesystem::path& file, std::size_t limit) {
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, kNoLinks, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Missing, or something that is no record of ours (a folder cannot be
        // opened as a file): replaced. A file someone holds without sharing,
        // or a passing shortage, leaves it for the next start.
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return {std::nullopt, missing || error == ERROR_ACCESS_DENIED, missing};
    }
    if (!plain_file(handle)) {
        ::CloseHandle(handle);
        return {std::nullopt, true};
    }
    std::string bytes(limit, '\0');
    DWORD n = 0;
    const bool read = ::ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    ::CloseHandle(handle);
    if (!read) return {std::nullopt, false};
    bytes.resize(n);
    return {std::move(bytes), false};
}

Result<void> replace_file(const std::filesystem::path& file, const std::filesystem::path& temp, std::string_view text) {
    ::DeleteFileW(temp.c_str());
    const HANDLE handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, kNoLinks, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return make_error(core::last_error_text());
    DWORD n = 0;
    DWORD error = ERROR_SUCCESS;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || !::FlushFileBuffers(handle))
        error = ::GetLastError();
    else if (n != text.size())
        error = ERROR_HANDLE_DISK_FULL;
    bool done = error == ERROR_SUCCESS;
    ::CloseHandle(handle);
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
