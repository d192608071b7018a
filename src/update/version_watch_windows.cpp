// The version watch's folder on Windows: ReadDirectoryChangesW on the folder,
// completed on the io_context's completion port. The folder is opened sharing
// everything, so an installer can replace files in it and an uninstaller can
// delete it while it is watched.
#include "update/version_watch_io.hpp"

#include "core/wide_text_windows.hpp"
#include "core/os_error_windows.hpp"
#include "core/unique_handle_windows.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/overlapped_ptr.hpp>
#include <boost/asio/windows/stream_handle.hpp>

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace quillmeadow::update::watch_io {

namespace asio = boost::asio;

namespace {

// A rename or a replacement arrives as a new name, a write in place as a
// change of size or write time.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

bool arrival(DWORD action) {
    return action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME || action == FILE_ACTION_MODIFIED;
}

// Whether a batch of change records names the version file's arrival. Names
// compare as the file system does, without regard to case.
Batch scan(const char* data, std::size_t size, const std::wstring& file_name) {
    constexpr std::size_t kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    Batch batch;
    std::size_t at = 0;
    while (size - at >= kHeader) {
        FILE_NOTIFY_INFORMATION record;
        std::memcpy(&record, data + at, kHeader);
        if (record.FileNameLength > size - at - kHeader) break;  // never past what the system gave
        std::wstring name(record.FileNameLength / sizeof(wchar_t), L'\0');
        std::memcpy(name.data(), data + at + kHeader, name.size() * sizeof(wchar_t));
        if (arrival(record.Action) &&
            ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), file_name.data(),
                                   static_cast<int>(file_name.size()), TRUE) == CSTR_EQUAL)
            batch.check = true;
        if (record.NextEntryOffset == 0 || record.NextEntryOffset > size - at) break;
        at += record.NextEntryOffset;
    }
    return batch;
}

// Starts one ReadDirectoryChangesW into `buffer`, completed through the
// handle's io_context.
template <class Token>
auto async_read_changes(asio::windows::stream_handle& folder, char* buffer, DWORD size, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [&folder, buffer, size](auto handler) {
            asio::windows::overlapped_ptr read(folder.get_executor(), std::move(handler));
            if (::ReadDirectoryChangesW(folder.native_handle(), buffer, size, FALSE, kFilter, nullptr, read.get(),
                                        nullptr)) {
                read.release();  // the port has it now
                return;
            }
            const boost::system::error_code ec(::GetLastError(), asio::error::get_system_category());
            read.complete(ec, 0);
        },
        token);
}

class DirectoryEvents final : public StreamFolderEvents<asio::windows::stream_handle> {
public:
    DirectoryEvents(const Strand& strand, std::filesystem::path folder, std::wstring file_name)
        : StreamFolderEvents(strand), folder_(std::move(folder)), file_name_(std::move(file_name)) {}

    asio::awaitable<Batch> next() override {
        auto [ec, n] = co_await async_read_changes(stream_, buffer_, sizeof buffer_, asio::as_tuple(asio::use_awaitable));
        if (!stream_.is_open()) co_return Batch{.stopped = true};
        // Too many changes for the buffer: any of those lost may have been the file.
        const bool lost = ec.value() == ERROR_NOTIFY_ENUM_DIR || (!ec && n == 0);
        if (ec && !lost) co_return folder_gone() ? Batch{.ended = true} : Batch{.stopped = true};
        Batch batch = lost ? Batch{.check = true} : scan(buffer_, n, file_name_);
        // Nothing but its path tells of the folder moved away.
        batch.ended = folder_gone();
        co_return batch;
    }
private:
    // Whether the folder's path no longer leads to the folder watched: it was
    // moved, or deleted (a folder being deleted stays, marked for deletion,
    // until its last handle closes, and opening it fails).
    bool folder_gone() {
        const core::UniqueHandle there(::CreateFileW(folder_.c_str(), FILE_READ_ATTRIBUTES,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!there) return true;
        BY_HANDLE_FILE_INFORMATION ours{}, theirs{};
        const bool same = ::GetFileInformationByHandle(stream_.native_handle(), &ours) &&
                          ::GetFileInformationByHandle(there.get(), &theirs) &&
                          ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                          ours.nFileIndexHigh == theirs.nFileIndexHigh && ours.nFileIndexLow == theirs.nFileIndexLow;
        return !same;
    }

    std::filesystem::path folder_;
    std::wstring file_name_;
    // Room for many records at once; records are DWORD-aligned.
    alignas(DWORD) char buffer_[16 * 1024];
};

}  // namespace

Result<std::unique_ptr<FolderEvents>> watch_folder(const Strand& strand, const std::filesystem::path& folder,
                                                   const std::string& file_name) {
    const std::string shown = core::narrow(folder.wstring());
    core::UniqueHandle handle(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!handle) return make_error("cannot watch " + shown + ": " + core::last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD error = !::GetFileInformationByHandle(handle.get(), &info)         ? ::GetLastError()
                        : !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_DIRECTORY
                                                                              : ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) return make_error("cannot watch " + shown + ": " + core::windows_error_text(error));
    auto events = std::make_unique<DirectoryEvents>(strand, folder, core::widen(file_name));
    if (const auto ec = events->adopt(std::move(handle))) return make_error("cannot watch for updates: " + ec.message());
    return std::unique_ptr<FolderEvents>(std::move(events));
}

}  // namespace quillmeadow::update::watch_io
