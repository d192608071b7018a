// The log file on Windows. The file is opened sharing deletion, so another
// instance can start the log afresh while this one holds it; the lock is a
// named mutex per log folder, as a folder cannot be locked.
#include "logging/log_file_io.hpp"

#include "core/os_error_windows.hpp"
#include "core/unique_handle_windows.hpp"
#include "core/wide_text_windows.hpp"

#include <windows.h>

#include <atomic>
#include <functional>

namespace quillmeadow::logging::file_io {

namespace {

Error os_error(const std::string& what) { return make_error(what + ": " + core::last_error_text()); }

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// The log, open for appending.
class AppendFile final : public OpenFile {
public:
    explicit AppendFile(core::UniqueHandle file) : file_(std::move(file)) {}

    Result<std::size_t> write_some(std::string_view data) override {
        DWORD n = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        if (!::WriteFile(file_.get(), data.data(), chunk, &n, nullptr)) return os_error("write failed");
        if (n == 0) return make_error("write failed: nothing was written");
        return std::size_t{n};
    }

    std::optional<std::uint64_t> size_if_still_at(const std::filesystem::path& path) override {
        // Deleted by someone, but its name kept while others hold it open.
        FILE_STANDARD_INFO standard{};
        if (::GetFileInformationByHandleEx(file_.get(), FileStandardInfo, &standard, sizeof standard) &&
            standard.DeletePending)
            return std::nullopt;
        const core::UniqueHandle there(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size{};
        if (!there || !same_file(file_.get(), there.get()) || !::GetFileSizeEx(file_.get(), &size)) return std::nullopt;
        return static_cast<std::uint64_t>(size.QuadPart);
    }

private:
    core::UniqueHandle file_;
};

// The folder's mutex, owned until it goes.
class OwnedMutex final : public core::Held {
public:
    explicit OwnedMutex(core::UniqueHandle mutex) : mutex_(std::move(mutex)) {}
    ~OwnedMutex() override { ::ReleaseMutex(mutex_.get()); }

private:
    core::UniqueHandle mutex_;
};

}  // namespace

Result<Opened> open_append(const std::filesystem::path& path) {
    // Appending only: each write lands at the end whoever else wrote. The
    // folder under Local AppData is the user's own; the file inherits its access.
    core::UniqueHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return os_error("cannot open " + core::narrow(path.wstring()));
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        return make_error("cannot open " + core::narrow(path.wstring()) + ": not a regular file");
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return os_error("cannot read the size of " + core::narrow(path.wstring()));
    return Opened{std::make_unique<AppendFile>(std::move(file)), static_cast<std::uint64_t>(size.QuadPart)};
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
    const core::UniqueHandle emptied(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!emptied) return make_error("cannot delete " + core::narrow(path.wstring()) + ": " + core::windows_error_text(error));
    return {};
}

std::unique_ptr<core::Held> lock_folder(const std::filesystem::path& file) {
    // One name per folder, whatever the case its path is written in.
    std::wstring folder = file.parent_path().wstring();
    ::CharLowerBuffW(folder.data(), static_cast<DWORD>(folder.size()));
    const std::wstring name = L"Local\\quillmeadow-log-" + std::to_wstring(std::hash<std::wstring>{}(folder));
    core::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex) return nullptr;
    // An instance that died holding it leaves it abandoned: ours then.
    const DWORD waited = ::WaitForSingleObject(mutex.get(), INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return nullptr;
    return std::make_unique<OwnedMutex>(std::move(mutex));
}

}  // namespace quillmeadow::logging::file_io
