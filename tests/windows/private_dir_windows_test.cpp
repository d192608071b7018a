// The app's folders on Windows: an access list of their own for the user alone.
#include "core/private_dir.hpp"
#include "fakes.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Gives the current user's SID as bytes of its own, so that it outlives the token buffer it was
// read from.
std::vector<unsigned char> user_sid() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    // The first query has no buffer and serves only to learn the size; the second fills a buffer
    // of that size.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    // This pointer leads into `user`, which ends with the function, hence the copy by the SID's
    // own length.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    return std::vector<unsigned char>(static_cast<unsigned char*>(sid), static_cast<unsigned char*>(sid) + ::GetLengthSid(sid));
}

// Who the folder's access list lets in: "user", "system" or "other", sorted.
std::vector<std::string> allowed(const std::filesystem::path& dir) {
    PACL dacl = nullptr;
    // `dacl` will point inside this descriptor, so the descriptor is freed only after the loop has
    // read the entries.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<std::string> who;
    // A failed query or a null list, which on Windows means access for everyone, gives an empty
    // answer that cannot equal the expected pair.
    if (::GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS || !dacl)
        return who;
    auto user = user_sid();
    unsigned char system[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system;
    ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // The SID lies inside the entry, beginning at `SidStart`; it is compared only once the
        // type shows an allow entry.
        const PSID sid = &allow->SidStart;
        // Entries are kept one for one: a deny entry counts as "other", and a second entry for the
        // user would give "user" twice and fail the comparison.
        who.push_back(allow->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ? "other"
                      : ::EqualSid(sid, user.data())                   ? "user"
                      : ::EqualSid(sid, system)                        ? "system"
                                                                        : "other");
    }
    ::LocalFree(descriptor);
    // Sorted so that the order of entries in the list does not matter.
    std::sort(who.begin(), who.end());
    return who;
}

}  // namespace

TEST(WindowsPrivateDir, TheFolderAndItsMissingParentsAreTheUsersAlone) {
    quillmeadow::fakes::TempDir dir;
    // Two levels below the temporary folder, so the call must make the parent as well.
    const auto logs = dir.path / "com.quillmeadow.desktop" / "logs";
    ASSERT_TRUE(quillmeadow::make_private_dir(logs));
    // Nothing inherited from the folder above: only these two.
    const std::vector<std::string> alone{"system", "user"};
    EXPECT_EQ(allowed(logs), alone);
    ASSERT_TRUE(quillmeadow::make_private_dir(logs));  // again: nothing changes
    EXPECT_EQ(allowed(logs), alone);
    // A file where the folder should be is an error.
    std::ofstream(dir.path / "file") << "x";
    EXPECT_FALSE(quillmeadow::make_private_dir(dir.path / "file"));
}
