#include "shell/gtk/cookies/cookie_writer.hpp"

#include "logging/log.hpp"

#include <ctime>
#include <utility>

namespace quillmeadow::shell::gtk {

namespace {

// What the engine loads as it starts: a cookie removed before the first
// change is seen is then seen missing.
std::vector<StoredCookie> saved_cookies(CookieDatabase& database) {
    auto saved = database.load(static_cast<std::int64_t>(std::time(nullptr)));
    if (saved) return std::move(*saved);
    logging::warn("the saved cookies cannot be read: " + saved.error().display());
    return {};
}

}  // namespace

CookieWriter::CookieWriter(CookieDatabase database)
    : database_(std::move(database)), settled_(saved_cookies(database_)), thread_([this] { run(); }) {}

CookieWriter::~CookieWriter() { finish(); }

void CookieWriter::post(std::vector<StoredCookie> cookies) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_) return;
        latest_ = std::move(cookies);
    }
    wake_.notify_one();
}

void CookieWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void CookieWriter::run() {
    for (;;) {
        std::vector<StoredCookie> now;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return latest_ || finishing_; });
            if (!latest_) return;  // finishing, everything posted written
            now = std::move(*latest_);
            latest_.reset();
        }
        const auto changes = cookie_changes(settled_, now);
        if (changes.empty()) continue;
        // Unsettled, a change stays in the difference and goes with the next picture.
        if (auto mended = database_.settle(changes)) {
            settled_ = std::move(now);
            if (*mended) logging::info("cookies the engine could not save, saved: " + std::to_string(*mended));
        } else {
            logging::warn("cookies not saved: " + mended.error().display());
        }
    }
}

}  // namespace quillmeadow::shell::gtk
