// The cookie database as the shell mends it: what it reads back, what a
// change writes (only what the engine did not), and writes that wait for
// another instance's lock instead of being lost.
#include "shell/gtk/cookies/cookie_database.hpp"
#include "shell/gtk/cookies/cookie_writer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmeadow::shell::gtk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kLater = kNow + 3600;

StoredCookie cookie(std::string name, std::string value, std::int64_t expiry = kLater) {
    return StoredCookie{std::move(name), std::move(value), "127.0.0.1", "/", expiry, false, true, 1};
}

// A database file in a folder of the test's own, and a second connection
// to it: the engine, or another instance of the app.
class CookieStore : public testing::Test {
protected:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "qm-cookies-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        dir_ = folder;
        file_ = dir_ / "cookies.sqlite";
        auto database = CookieDatabase::open(file_, milliseconds(10'000));
        ASSERT_TRUE(database) << database.error().display();
        ASSERT_EQ(sqlite3_open(file_.c_str(), &other_), SQLITE_OK);
    }
    void TearDown() override {
        sqlite3_close(other_);
        fs::remove_all(dir_);
    }

    // As the engine writes a row.
    void engine_writes(const StoredCookie& c) {
        run("INSERT INTO moz_cookies VALUES(NULL, '" + c.name + "', '" + c.value + "', '" + c.host + "', '" + c.path +
            "', " + std::to_string(c.expiry) + ", NULL, " + std::to_string(c.secure) + ", " +
            std::to_string(c.http_only) + ", " + std::to_string(c.same_site) + ")");
    }
    void run(const std::string& sql) { ASSERT_EQ(sqlite3_exec(other_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    // "name=value" of every row, in the order written.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        sqlite3_exec(other_, "SELECT name || '=' || value FROM moz_cookies ORDER BY id",
                     [](void* out, int, char** values, char**) {
                         static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
                         return 0;
                     },
                     &out, nullptr);
        return out;
    }
    CookieDatabase open(milliseconds busy_limit = milliseconds(10'000)) { return CookieDatabase::open(file_, busy_limit).value(); }

    fs::path dir_;
    fs::path file_;
    sqlite3* other_ = nullptr;
};

TEST(CookieChanges, FromOnePictureToTheNext) {
    const auto a = cookie("a", "1"), b = cookie("b", "1"), b2 = cookie("b", "2"), c = cookie("c", "1");
    auto elsewhere = a;
    elsewhere.path = "/docs";
    struct Case {
        const char* what;
        std::vector<StoredCookie> before, after, removed, added;
    } cases[] = {
        {"nothing changed", {a, b}, {b, a}, {}, {}},
        {"one new", {a}, {a, c}, {}, {c}},
        {"one gone", {a, b}, {b}, {a}, {}},
        {"a new value replaces", {a, b}, {a, b2}, {}, {b2}},
        {"another path is another cookie", {a}, {elsewhere}, {a}, {elsewhere}},
    };
    for (const auto& c : cases) {
        const auto changes = cookie_changes(c.before, c.after);
        EXPECT_EQ(changes.removed, c.removed) << c.what;
        EXPECT_EQ(changes.added, c.added) << c.what;
    }
}

TEST_F(CookieStore, ReadsBackWhatLastsTheLastRowOfEachCookieWinning) {
    engine_writes(cookie("old", "1", kNow - 1));
    engine_writes(cookie("sign-in", "first"));
    engine_writes(cookie("sign-in", "second"));
    engine_writes(cookie("theme", "dark"));
    run("UPDATE moz_cookies SET sameSite = 7 WHERE name = 'theme'");
    const auto loaded = open().load(kNow);
    ASSERT_TRUE(loaded);
    auto theme = cookie("theme", "dark");
    theme.same_site = 0;  // an unknown policy reads as none
    EXPECT_EQ(*loaded, (std::vector<StoredCookie>{cookie("sign-in", "second"), theme}));
}

TEST_F(CookieStore, WritesOnlyWhatTheEngineLost) {
    auto database = open();
    const auto kept = cookie("kept", "1"), lost = cookie("lost", "1"), twice = cookie("twice", "2");
    engine_writes(kept);                  // the engine's write landed
    engine_writes(cookie("twice", "1"));  // its delete was lost, its insert not
    engine_writes(twice);
    engine_writes(cookie("gone", "1"));  // its delete was lost
    const auto mended = database.settle({{cookie("gone", "1"), cookie("never", "1")}, {kept, lost, twice}});
    ASSERT_TRUE(mended) << mended.error().display();
    EXPECT_EQ(*mended, 3u);
    EXPECT_EQ(rows(), (std::vector<std::string>{"kept=1", "lost=1", "twice=2"}));
    EXPECT_EQ(database.settle({{}, {kept, lost, twice}}).value(), 0u);
}

TEST_F(CookieStore, AWriteWaitsForAnotherWritersLockAndOneThatCannotIsAnError) {
    run("BEGIN IMMEDIATE");
    auto impatient = open(milliseconds(0));
    const auto refused = impatient.settle({{}, {cookie("a", "1")}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "cannot save cookies: database is locked");

    // The writer waits for the lock; what it was given lands once the lock is free.
    {
        CookieWriter writer(open());
        writer.post({cookie("a", "1")});
        writer.post({cookie("a", "1"), cookie("b", "1")});
        run("COMMIT");
        writer.finish();
    }
    EXPECT_EQ(rows(), (std::vector<std::string>{"a=1", "b=1"}));
}

TEST_F(CookieStore, AWriterGivesWhatItCouldNotWriteWithTheNextPicture) {
    run("BEGIN IMMEDIATE");
    {
        CookieWriter writer(open(milliseconds(0)));
        writer.post({cookie("a", "1")});
        // Still unwritten while the lock is held; this picture carries it too.
        run("COMMIT");
        writer.post({cookie("a", "1"), cookie("b", "1")});
        writer.finish();
    }
    EXPECT_EQ(rows(), (std::vector<std::string>{"a=1", "b=1"}));
}

}  // namespace
}  // namespace quillmeadow::shell::gtk
