// The preferred port's lock and record on Windows. Another instance is this
// test program started again in the role "claim": the lock is held by a
// handle, and only another process shows what another instance would find.
#include "supervisor/preferred_port.hpp"

#include "core/runtime.hpp"
#include "supervisor/child_process.hpp"
#include "fakes.hpp"
#include "windows/roles.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace quillmeadow::supervisor;
using quillmeadow::core::runtime;
namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Another instance in `role` on `dir`, once it has said whether it got the claim.
struct Instance {
    SpawnedChild child;
    std::string said;
};

Instance another_instance(const char* role, const fs::path& dir) {
    auto child = spawn(quillmeadow::fakes::roles::as("claim", {role, utf8(dir)}), runtime());
    if (!child) throw std::runtime_error(child.error().display());
    for (;;) {
        const auto ev = quillmeadow::fakes::next_event_within(*child->events, std::chrono::seconds(30));
        if (const auto* line = std::get_if<StdoutLine>(&ev)) return {std::move(*child), line->bytes};
        if (std::holds_alternative<EndOfStream>(ev)) return {std::move(*child), ""};
    }
}

void write_file(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

}  // namespace

TEST(WindowsPreferredPort, OneInstanceAtATimeHoldsItUntilItsProcessEnds) {
    quillmeadow::fakes::TempDir dir;
    {
        auto first = PreferredPort::claim(dir.path);
        ASSERT_TRUE(first);
        EXPECT_FALSE(PreferredPort::claim(dir.path));
        EXPECT_EQ(another_instance("try", dir.path).said, "refused\n");
    }
    // Released with its holder.
    auto holder = another_instance("hold", dir.path);
    ASSERT_EQ(holder.said, "claimed\n");
    EXPECT_FALSE(PreferredPort::claim(dir.path));
    // An instance that is ended, not closed, lets go too.
    ASSERT_TRUE(holder.child.handle.terminate(std::chrono::milliseconds(5000)));
    EXPECT_TRUE(PreferredPort::claim(dir.path));
}

TEST(WindowsPreferredPort, EachStateOfTheRecordIsReadWithinBoundsAndReplacedWhole) {
    struct Case {
        const char* name;
        std::optional<std::string> record;  // none: no file
        std::optional<std::uint16_t> port;
        bool replaceable;
    } cases[] = {
        {"no record", std::nullopt, std::nullopt, true},
        {"a good record", "15327\n", 15327, false},
        {"a good record without its line end", "15327", 15327, false},
        {"damaged: text", "port\n", std::nullopt, true},
        {"damaged: out of range", "70000\n", std::nullopt, true},
        {"damaged: zero", "0\n", std::nullopt, true},
        {"damaged: empty", "", std::nullopt, true},
        {"damaged: trailing bytes", "15327\nx", std::nullopt, true},
        {"damaged: too long", std::string(4096, '1'), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quillmeadow::fakes::TempDir dir;
        const auto folder = dir.path / "app";
        if (c.record) {
            fs::create_directories(folder);
            write_file(folder / "server-port", *c.record);
        }
        auto preferred = PreferredPort::claim(folder);
        ASSERT_TRUE(preferred);
        const auto record = preferred->read_record();
        EXPECT_EQ(record.port, c.port);
        EXPECT_EQ(record.replaceable, c.replaceable);
        // Whatever was there, and a crash's leftover beside it.
        write_file(folder / "server-port.new", "4");
        ASSERT_TRUE(preferred->record(8080));
        EXPECT_EQ(quillmeadow::fakes::slurp(folder / "server-port"), "8080\n");
        EXPECT_FALSE(fs::exists(folder / "server-port.new"));
    }
}

TEST(WindowsPreferredPort, TheRecordOutlivesItsHolderAndOnlyAPassingFailureKeepsIt) {
    quillmeadow::fakes::TempDir dir;
    { ASSERT_TRUE(PreferredPort::claim(dir.path)->record(15327)); }
    auto preferred = PreferredPort::claim(dir.path);
    ASSERT_TRUE(preferred);
    EXPECT_EQ(preferred->read_record().port, 15327);

    // Held without sharing by someone else for now: unread, and not to be replaced.
    const auto record = dir.path / "server-port";
    const HANDLE held = ::CreateFileW(record.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto unread = preferred->read_record();
    ::CloseHandle(held);
    EXPECT_EQ(unread.port, std::nullopt);
    EXPECT_FALSE(unread.replaceable);

    // A folder in its place is no record of ours, and cannot be replaced.
    fs::remove(record);
    fs::create_directory(record);
    const auto folder = preferred->read_record();
    EXPECT_EQ(folder.port, std::nullopt);
    EXPECT_TRUE(folder.replaceable);
    const auto failed = preferred->record(15327);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find("(os error 5)"), std::string::npos) << failed.error().display();
    EXPECT_FALSE(fs::exists(dir.path / "server-port.new"));
}

TEST(WindowsPreferredPort, LinksInTheFilesPlacesAreNotFollowed) {
    quillmeadow::fakes::TempDir dir, elsewhere;
    const auto target = elsewhere.path / "someone-elses";
    write_file(target, "15327\n");
    // A link that is there, whatever the call said: some systems (wine 8)
    // report success and make nothing.
    const auto link = [&](const char* name) {
        const auto at = dir.path / name;
        ::CreateSymbolicLinkW(at.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        const DWORD attributes = ::GetFileAttributesW(at.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    if (!link("server-port.lock"))
        GTEST_SKIP() << "this system made no symbolic link (os error " << ::GetLastError() << ")";
    ASSERT_TRUE(link("server-port"));

    // The lock's link is made a plain file anew; the record's is no record.
    auto preferred = PreferredPort::claim(dir.path);
    ASSERT_TRUE(preferred);
    EXPECT_FALSE(::GetFileAttributesW((dir.path / "server-port.lock").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    const auto record = preferred->read_record();
    EXPECT_EQ(record.port, std::nullopt);
    EXPECT_TRUE(record.replaceable);
    ASSERT_TRUE(preferred->record(8080));
    EXPECT_EQ(quillmeadow::fakes::slurp(dir.path / "server-port"), "8080\n");
    EXPECT_EQ(quillmeadow::fakes::slurp(target), "15327\n");
}
