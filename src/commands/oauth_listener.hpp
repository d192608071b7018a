#pragma once
// The one-shot OAuth loopback listener: an HTTP server on 127.0.0.1 at a port
// the system picks. Its first request becomes the `oauth-loopback-callback`
// event, the browser gets the closing page, and the listener closes; with no
// request it closes after the wait limit.

#include "core/result.hpp"
#include "shell/app_handle.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace quillmeadow::commands {

inline constexpr std::string_view kCallbackEvent = "oauth-loopback-callback";
extern const std::string_view kClosingPage;

struct ListenerOptions {
    std::chrono::milliseconds wait{std::chrono::seconds(300)};
};

// Binds the listener and starts its thread; the port, or the bind error's text.
Result<std::uint16_t> start_oauth_listener(shell::AppHandlePtr app, ListenerOptions options = {});

}  // namespace quillmeadow::commands
