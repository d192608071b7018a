#pragma once
// Every cookie change of this instance lands in the cookie database. The
// engine saves each change itself, but gives it up when another instance of
// the app holds the database's lock at that moment. After every change the
// keeper compares the engine's cookies with what the database holds for the
// cookies that changed, and writes what the engine lost, waiting for the lock.
// What still cannot be written is logged and tried again with the next change.

#include "shell/gtk/cookies/cookie_writer.hpp"

#include <webkit2/webkit2.h>

#include <chrono>

namespace quillmeadow::shell::gtk {

class CookieKeeper {
public:
    CookieKeeper(WebKitCookieManager* manager, CookieDatabase database);
    ~CookieKeeper();
    CookieKeeper(const CookieKeeper&) = delete;
    CookieKeeper& operator=(const CookieKeeper&) = delete;

    // Takes the engine's cookies one last time (waiting for them at most
    // `limit`) and writes what is not written yet: at exit.
    void finish(std::chrono::milliseconds limit);

private:
    void changed();
    void fetch();
    void fetched(GList* cookies);

    WebKitCookieManager* manager_;  // held
    GCancellable* cancellable_;     // owned; cancelled when the keeper goes
    CookieWriter writer_;
    bool changed_ = false;  // at least once this run
    bool fetching_ = false;
    bool again_ = false;  // changed while a fetch was on its way
};

}  // namespace quillmeadow::shell::gtk
