#pragma once
// Writes the engine's cookies into the cookie database on a thread of its
// own: a write may wait seconds for another instance's lock, and the window
// must not wait with it. Only the latest picture of the cookies is written;
// one that cannot be is logged, and its changes go with the next.

#include "shell/gtk/cookies/cookie_database.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillmeadow::shell::gtk {

class CookieWriter {
public:
    // `database` holds the cookies the engine starts with.
    explicit CookieWriter(CookieDatabase database);
    ~CookieWriter();  // finishes
    CookieWriter(const CookieWriter&) = delete;
    CookieWriter& operator=(const CookieWriter&) = delete;

    // The engine's lasting cookies now; any thread.
    void post(std::vector<StoredCookie> cookies);
    // Writes what was posted and ends the thread; later posts are dropped.
    void finish();

private:
    void run();

    CookieDatabase database_;
    std::vector<StoredCookie> settled_;  // the thread's own
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::vector<StoredCookie>> latest_;  // under mutex_
    bool finishing_ = false;                            // under mutex_
    std::thread thread_;
};

}  // namespace quillmeadow::shell::gtk
