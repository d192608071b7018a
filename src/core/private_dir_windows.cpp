// The app's folders on Windows: given an access list of their own that lets
// in the user alone (and the system), whatever the folder above allows.
#include "core/private_dir.hpp"

#include "core/wide_text_windows.hpp"
#include "core/os_error_windows.hpp"
#include "core/unique_handle_windows.hpp"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace quillmeadow {

namespace {

// The current user's SID as text ("S-1-5-21-…"); empty when unknown.
std::wstring user_sid() {
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) return {};
    const core::UniqueHandle owned(opened);
    const HANDLE token = owned.get();
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring text;
    wchar_t* sid = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        ::LocalFree(sid);
    }
    return text;
}

}  // namespace

Result<void> make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) return make_error(ec ? ec.message() : "not a folder");
    const std::wstring sid = user_sid();
    if (sid.empty()) return make_error("the current user is not known: " + core::last_error_text());
    // Full control for the user and the system, inherited by everything
    // inside, and nothing inherited from above.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return make_error(core::last_error_text());
    const bool set = ::SetFileSecurityW(dir.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                        descriptor);
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    if (!set) return make_error(core::windows_error_text(error));
    return {};
}

}  // namespace quillmeadow
