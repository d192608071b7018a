/*
 * Replaces GLib's log writer with one that turns a structured record into a call of the program's
 * own log. It picks the domain and the message out of the record's fields and maps the flags to a
 * level.
 */
#include "shell/gtk/glib_log.hpp"

#include "logging/log.hpp"

#include <glib.h>

#include <string>
#include <string_view>

namespace quillmeadow::shell::gtk {

namespace {

logging::Level level_from_glib(GLogLevelFlags flags) {
    // Flags are a bit set that can carry more than the level, so bits are tested, from the most
    // severe down; a level not named here counts as debug.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return logging::Level::error;
    if (flags & G_LOG_LEVEL_WARNING) return logging::Level::warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return logging::Level::info;
    return logging::Level::debug;
}

GLogWriterOutput glib_log_writer(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
    std::string_view domain = "glib", message;
    for (gsize i = 0; i < n; ++i) {
        const auto value = [&] {
            // A negative length marks a NUL-terminated value; otherwise the length counts the
            // bytes, and no terminator can be relied on.
            return fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                        : std::string_view(static_cast<const char*>(fields[i].value),
                                                           static_cast<std::size_t>(fields[i].length));
        };
        if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = value();
        if (g_strcmp0(fields[i].key, "MESSAGE") == 0) message = value();
    }
    const auto level = level_from_glib(flags);
    // Debug records are off by default in GLib; keep that, unless G_MESSAGES_DEBUG asks.
    if (level == logging::Level::debug && g_log_writer_default_would_drop(flags, std::string(domain).c_str()))
        return G_LOG_WRITER_HANDLED;
    logging::log(level, domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

// GLib takes a writer only once per process, so this must not be called a second time.
void route_glib_log() { g_log_set_writer_func(glib_log_writer, nullptr, nullptr); }

}  // namespace quillmeadow::shell::gtk
