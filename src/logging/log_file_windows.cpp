// The log file on Windows. The file is opened sharing deletion, so another
// instance can start the log afresh while this one holds it; the lock is a
// named mutex per log folder, as a folder cannot be locked.
#include "logging/log_file_io.hpp"

#include "core/wide_text.hpp"
#include "core/windows_error.hpp"

#include <windows.h>

#include <atomic>
#include <functional>

namespace quillmeadow::logging::file_io {

namespace {

HANDLE handle_of(Handle file) { return reinterpret_cast<HANDLE>(file); }

Error os_error(const std::string& what) { return make_error(what + ": " + core::last_error_text()); }

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

Result<Opened> open_append(const std::filesystem::path& path) {
    // Appending only: each write lands at the end whoever else wrote. The
    // folder under Local AppData is the user's own; the file inherits its access.
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return os_error("cannot open " + core::narrow(path.wstring()));
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return make_error("cannot open " + core::narrow(path.wstring()) + ": not a regular file");
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        auto error = os_error("cannot read the size of " + core::narrow(path.wstring()));
        ::CloseHandle(file);
        return error;
    }
    return Opened{reinterpret_cast<Handle>(file), static_cast<std::uint64_t>(size.QuadPart)};
}

void close(Handle file) {
    if (file != kNoFile) ::CloseHandle(handle_of(file));
}

// A file others hold open stays until they close it, under its name: it is
// moved aside first, so the path is free for the fresh log at once. A reader
// that shares no deletion (a log viewer) keeps it from moving: then it is
// emptied where it is, which every instance's append handle follows.
Result<void> remove_file(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return make_error("cannot delete " + core::narrow(path.wstring()) + ": " + core::windows_error_text(error));
    }
    // Only a file is the log: a folder someone put in its place stays where it is.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return make_error("cannot delete " + core::narrow(path.wstring()) + ": it is a folder");
    static std::atomic<unsigned> moved{0};
    const std::wstring aside = path.wstring() + L".old-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(moved++);
    if (::MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ::DeleteFileW(aside.c_str());  // gone once its last holder closes it
        return {};
    }
    const DWORD error = ::GetLastError();
    const HANDLE emptied = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (emptied == INVALID_HANDLE_VALUE)
        return make_error("cannot delete " + core::narrow(path.wstring()) + ": " + core::windows_error_text(error));
    ::CloseHandle(emptied);
    return {};
}

Result<void> write_all(Handle file, std::string_view data, std::size_t& written) {
    written = 0;
    while (written < data.size()) {
        DWORD n = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - written, 1u << 30));
        if (!::WriteFile(handle_of(file), data.data() + written, chunk, &n, nullptr)) return os_error("write failed");
        if (n == 0) return make_error("write failed: nothing was written");
        written += n;
    }
    return {};
}

std::optional<std::uint64_t> size_if_still_at(Handle file, const std::filesystem::path& path) {
    // Deleted by someone, but its name kept while others hold it open.
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(handle_of(file), FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending)
        return std::nullopt;
    const HANDLE there = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (there == INVALID_HANDLE_VALUE) return std::nullopt;
    const bool same = same_file(handle_of(file), there);
    ::CloseHandle(there);
    LARGE_INTEGER size{};
    if (!same || !::GetFileSizeEx(handle_of(file), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

FolderLock::FolderLock(const std::filesystem::path& file) : lock_(kNoFile) {
    // One name per folder, whatever the case its path is written in.
    std::wstring folder = file.parent_path().wstring();
    ::CharLowerBuffW(folder.data(), static_cast<DWORD>(folder.size()));
    const std::wstring name = L"Local\\quillmeadow-log-" + std::to_wstring(std::hash<std::wstring>{}(folder));
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) return;
    // An instance that died holding it leaves it abandoned: ours then.
    const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return;
    }
    lock_ = reinterpret_cast<Handle>(mutex);
}

FolderLock::~FolderLock() {
    if (lock_ == kNoFile) return;
    ::ReleaseMutex(handle_of(lock_));
    ::CloseHandle(handle_of(lock_));
}

}  // namespace quillmeadow::logging::file_io
