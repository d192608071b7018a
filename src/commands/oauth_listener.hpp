#pragma once
// The one-shot OAuth loopback listener: an HTTP server on 127.0.0.1 at a port
// the system picks. Its first request with a path target becomes the
// `oauth-loopback-callback` event, the browser gets the closing page, and the
// listener closes; with no such request it closes after the wait limit.
// Any local process can connect, so each connection gets a short time for its
// header, only so many are held at once, and running out of descriptors only
// pauses the listener.

#include "core/result.hpp"
#include "shell/host/app_handle.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmeadow::commands {

inline constexpr std::string_view kCallbackEvent = "oauth-loopback-callback";
extern const std::string_view kClosingPage;
// The body of the answer to a request whose target is not a path.
inline constexpr std::string_view kBadRequestBody = "Bad Request";
inline constexpr std::string_view kHeaderTooLargeBody = "Request Header Fields Too Large";

struct ListenerOptions {
    // How long the listener waits for the browser's request.
    std::chrono::milliseconds wait{std::chrono::seconds(300)};
    // How long one connection may take to send its request header (and to take the answer).
    std::chrono::milliseconds header_wait{std::chrono::seconds(10)};
    // Connections held at once; a new one at the cap drops the oldest one still sending its header.
    std::size_t max_connections = 64;
    // The pause after a failed accept (e.g. out of descriptors) before accepting again.
    std::chrono::milliseconds accept_pause{std::chrono::milliseconds(100)};
};

// Listeners waiting at once, across the process: each holds a few descriptors
// for up to its wait limit, so a page calling in a loop must not use them all up.
inline constexpr int kMaxWaitingListeners = 64;

// Binds the listener and starts it on the task runtime (core/runtime.hpp), on
// a strand of its own; the port, or the bind error's text (or, with
// kMaxWaitingListeners already waiting, a text that says so).
Result<std::uint16_t> start_oauth_listener(shell::AppHandlePtr app, ListenerOptions options = {});

// The event's URL for a request target: "http://127.0.0.1:<port>" followed by
// the target, with every byte that may not stand in a URL path or query
// percent-encoded ("%XX"), so the URL is ASCII and its host is always the
// listener. Only a path target (starting with "/") has one.
std::optional<std::string> callback_url(std::uint16_t port, std::string_view target);

}  // namespace quillmeadow::commands
