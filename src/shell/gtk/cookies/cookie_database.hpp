#pragma once
// The engine's cookie database, as the shell reads and mends it. Every
// instance of the app writes there, and the engine gives up a write that
// finds the database locked by another instance; the shell's own writes wait
// for the lock (up to a limit) and are made whole or not at all.

#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace quillmeadow::shell::gtk {

struct StoredCookie {
    std::string name;
    std::string value;
    std::string host;  // the cookie's domain: "127.0.0.1", ".example.com"
    std::string path;
    std::int64_t expiry = 0;  // seconds since the epoch
    bool secure = false;
    bool http_only = false;
    int same_site = 0;  // 0 none, 1 lax, 2 strict

    bool operator==(const StoredCookie&) const = default;
};

// What a change of the cookies does to the saved rows: `removed` are gone by
// name, host and path, `added` are new or replace the row of the same three.
struct CookieChanges {
    std::vector<StoredCookie> removed;
    std::vector<StoredCookie> added;

    bool empty() const { return removed.empty() && added.empty(); }
};

// From the cookies `before` to the cookies `after`.
CookieChanges cookie_changes(const std::vector<StoredCookie>& before, const std::vector<StoredCookie>& after);

// At most this many cookies are read back: the engine's store is not meant
// for more, and a database grown past it is not read whole into memory.
inline constexpr std::size_t kMaxSavedCookies = 10'000;

class CookieDatabase {
public:
    // Opens `file`, creating it (and the engine's table) when there is none.
    static Result<CookieDatabase> open(const std::filesystem::path& file, std::chrono::milliseconds busy_limit);

    // The cookies still valid at `now` (seconds since the epoch); of several
    // rows with one name, host and path, the last written.
    Result<std::vector<StoredCookie>> load(std::int64_t now);
    // Makes the rows what `changes` says they are, in one transaction, writing
    // only where they are not so already; how many cookies that mended.
    Result<std::size_t> settle(const CookieChanges& changes);

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    explicit CookieDatabase(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace quillmeadow::shell::gtk
