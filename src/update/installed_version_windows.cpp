// The version file read on Windows: opened sharing everything, so an
// installer can replace it while it is read, and read only when it is a file
// on disk itself, not a link or a junction to one, nor a pipe or a device.
#include "update/installed_version.hpp"

#include "core/wide_text_windows.hpp"
#include "core/os_error_windows.hpp"
#include "core/unique_handle_windows.hpp"

#include <windows.h>

#include <array>

namespace quillmeadow::update {

Result<std::string> read_version_file(const std::filesystem::path& path) {
    const std::string shown = core::narrow(path.wstring());
    // The link itself is opened, never what it leads to.
    const core::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return make_error("cannot open " + shown + ": " + core::last_error_text());
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return make_error(shown + " is not a regular file");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info))
        return make_error("cannot read " + shown + ": " + core::last_error_text());
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return make_error(shown + " is not a regular file");
    // One byte more than a version and its line feed: parse_version finds a
    // file that fills it too long.
    std::array<char, kMaxVersionLength + 2> buffer{};
    std::size_t got = 0;
    while (got < buffer.size()) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer.data() + got, static_cast<DWORD>(buffer.size() - got), &n, nullptr))
            return make_error("cannot read " + shown + ": " + core::last_error_text());
        if (n == 0) break;
        got += n;
    }
    return parse_version(std::string_view(buffer.data(), got));
}

}  // namespace quillmeadow::update
