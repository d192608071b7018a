/*
 * Stores cookies in an SQLite table and brings that table in line with a set of changes. A cookie
 * is identified by name, host and path together. Comparing two lists yields the cookies to write
 * and to delete; settling applies them in one transaction, which is rolled back if a step fails.
 * Loading reads the rows back and leaves out expired cookies.
 */
#include "shell/gtk/cookies/cookie_database.hpp"

#include <sqlite3.h>

#include <map>
#include <tuple>

namespace quillmeadow::shell::gtk {

namespace {

// Nothing makes name, host and path unique here, so one cookie can have several rows; load and
// settle both allow for that.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, "
    "path TEXT, expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, isHttpOnly INTEGER, sameSite INTEGER)";
constexpr const char* kSelect =
    "SELECT name, value, host, path, expiry, isSecure, isHttpOnly, sameSite FROM moz_cookies ORDER BY id";
constexpr const char* kSelectKey =
    "SELECT name, value, host, path, expiry, isSecure, isHttpOnly, sameSite FROM moz_cookies "
    "WHERE name = ?1 AND host = ?2 AND path = ?3";
constexpr const char* kDelete = "DELETE FROM moz_cookies WHERE name = ?1 AND host = ?2 AND path = ?3";
// ?1 to ?3 are name, host and path in the lookup, the delete and this insert alike, so one
// function binds the key for all three; the value is therefore ?4.
constexpr const char* kInsert =
    "INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly, sameSite) "
    "VALUES (?1, ?4, ?2, ?3, ?5, ?6, ?7, ?8)";

using Key = std::tuple<std::string, std::string, std::string>;
Key key_of(const StoredCookie& c) { return {c.name, c.host, c.path}; }

Error database_error(sqlite3* db, const std::string& doing) {
    // SQLite leaves the handle null when it cannot allocate one, and then there is no connection
    // to ask for a message.
    return make_error(doing + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Result<Statement> prepare(sqlite3* db, const char* sql, const std::string& doing) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return database_error(db, doing);
    return Statement(raw);
}

std::string text_column(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    // A NULL column reads as empty text. The length is asked for after the text, because fetching
    // the text may convert the value; using it keeps embedded zero bytes.
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

StoredCookie row_of(sqlite3_stmt* s) {
    // Columns are read by position, so both SELECT lists must keep this order.
    StoredCookie c{text_column(s, 0), text_column(s, 1), text_column(s, 2), text_column(s, 3),
                   sqlite3_column_int64(s, 4), sqlite3_column_int(s, 5) != 0, sqlite3_column_int(s, 6) != 0,
                   sqlite3_column_int(s, 7)};
    // Values outside 0 to 2 become 0: a stored 5 is read as 0.
    if (c.same_site < 0 || c.same_site > 2) c.same_site = 0;
    return c;
}

void bind_text(sqlite3_stmt* s, int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the call.
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

bool execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

void CookieDatabase::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

CookieChanges cookie_changes(const std::vector<StoredCookie>& before, const std::vector<StoredCookie>& after) {
    // Holds pointers into `before`. Each match is taken out, so what is left at the end was in
    // `before` only.
    std::map<Key, const StoredCookie*> old;
    for (const auto& c : before) old[key_of(c)] = &c;
    CookieChanges changes;
    for (const auto& c : after) {
        const auto found = old.find(key_of(c));
        if (found != old.end()) {
            const bool same = *found->second == c;
            old.erase(found);
            if (same) continue;
        }
        // A changed cookie is listed here and not among the removed, because settle replaces its
        // rows. From a=1, b=2 to a=1, b=3, c=4, the added are b and c, and nothing is removed.
        changes.added.push_back(c);
    }
    for (const auto& [key, c] : old) changes.removed.push_back(*c);
    return changes;
}

Result<CookieDatabase> CookieDatabase::open(const std::filesystem::path& file, std::chrono::milliseconds busy_limit) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Takes ownership before the result is checked: a failed open can still return a handle that
    // must be closed.
    CookieDatabase database(raw);
    if (opened != SQLITE_OK) return database_error(raw, "cannot open the cookie database " + file.string());
    // Set before the first statement, so that creating the table also waits for another
    // connection's lock.
    sqlite3_busy_timeout(raw, static_cast<int>(busy_limit.count()));
    sqlite3_extended_result_codes(raw, 1);
    if (!execute(raw, kCreateTable)) return database_error(raw, "cannot use the cookie database " + file.string());
    return database;
}

Result<std::vector<StoredCookie>> CookieDatabase::load(std::int64_t now) {
    auto select = prepare(db_.get(), kSelect, "cannot read the cookie table");
    if (!select) return select.error();
    // Rows come in id order and a later one replaces an earlier one of the same key. The result is
    // ordered by name, host and path, not by id.
    std::map<Key, StoredCookie> latest;
    std::size_t rows = 0;
    // Starts as a row, and stays one when the row limit ends the loop, so reaching the limit is
    // not taken for an error below.
    int step = SQLITE_ROW;
    while (rows < kMaxSavedCookies && (step = sqlite3_step(select->get())) == SQLITE_ROW) {
        ++rows;
        StoredCookie c = row_of(select->get());
        auto k = key_of(c);
        // The newest row decides: with `now` at 100, a row expiring at 500 followed by one of the
        // same key expiring at 90 leaves no cookie.
        if (c.expiry <= now) latest.erase(k);  // gone by then
        else latest.insert_or_assign(std::move(k), std::move(c));
    }
    if (step != SQLITE_ROW && step != SQLITE_DONE) return database_error(db_.get(), "cannot read the cookie table");
    std::vector<StoredCookie> cookies;
    cookies.reserve(latest.size());
    for (auto& [k, c] : latest) cookies.push_back(std::move(c));
    return cookies;
}

Result<std::size_t> CookieDatabase::settle(const CookieChanges& changes) {
    sqlite3* db = db_.get();
    // IMMEDIATE takes the write lock at once, waiting for another writer
    // within the limit, so the transaction never fails halfway on a lock.
    if (!execute(db, "BEGIN IMMEDIATE")) return database_error(db, "cannot save cookies");
    auto select = prepare(db, kSelectKey, "cannot save cookies");
    auto remove = prepare(db, kDelete, "cannot save cookies");
    auto insert = prepare(db, kInsert, "cannot save cookies");
    // From here on a failure clears `ok` instead of returning, so that control reaches the
    // rollback at the end.
    bool ok = select && remove && insert;
    std::size_t mended = 0;
    auto bind_key = [](sqlite3_stmt* s, const StoredCookie& c) {
        bind_text(s, 1, c.name);
        bind_text(s, 2, c.host);
        bind_text(s, 3, c.path);
    };
    // One step of `s`: a row, or the end of the statement.
    auto step = [&](sqlite3_stmt* s) {
        const int result = sqlite3_step(s);
        ok = ok && (result == SQLITE_ROW || result == SQLITE_DONE);
        return result;
    };
    auto done = [](sqlite3_stmt* s) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    };
    // Deletes the rows of `c`'s name, host and path; whether there were any.
    auto remove_rows = [&](const StoredCookie& c) {
        bind_key(remove->get(), c);
        step(remove->get());
        // The change count is read only after success, since a failed delete would leave an
        // earlier statement's count in place.
        const bool removed = ok && sqlite3_changes(db) > 0;
        done(remove->get());
        return removed;
    };
    for (const auto& c : changes.removed) {
        if (!ok) break;
        if (remove_rows(c)) ++mended;
    }
    for (const auto& c : changes.added) {
        if (!ok) break;
        // Already there, once and as it is: nothing to write.
        bind_key(select->get(), c);
        int rows = 0;
        bool same = false;
        while (ok && step(select->get()) == SQLITE_ROW) same = ++rows == 1 && row_of(select->get()) == c;
        done(select->get());
        if (!ok || (rows == 1 && same)) continue;
        ++mended;
        // Clears outdated and duplicate rows alike, so exactly one row of this key remains after
        // the insert. Its result is not needed, as the cookie is already counted.
        remove_rows(c);
        sqlite3_stmt* s = insert->get();
        bind_key(s, c);
        bind_text(s, 4, c.value);
        sqlite3_bind_int64(s, 5, c.expiry);
        sqlite3_bind_int(s, 6, c.secure);
        sqlite3_bind_int(s, 7, c.http_only);
        sqlite3_bind_int(s, 8, c.same_site);
        step(s);
        done(s);
    }
    if (ok && execute(db, "COMMIT")) return mended;
    // The message is read before the rollback, which would replace it on the connection. A failed
    // COMMIT comes this way too.
    auto error = database_error(db, "cannot save cookies");
    execute(db, "ROLLBACK");
    return error;
}

}  // namespace quillmeadow::shell::gtk
