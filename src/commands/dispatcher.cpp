/*
 * Compares a page call's name with two fixed ones and runs the matching handler before returning
 * true, even when the command itself failed; any other name returns false with the reply
 * untouched.
 */
#include "commands/dispatcher.hpp"

#include "commands/oauth_listener.hpp"
#include "shell/host/command_args.hpp"

#include <string_view>

namespace quillmeadow::commands {

namespace {

constexpr std::string_view kStartOAuth = "start_oauth_loopback_server";
constexpr std::string_view kSetPip = "set_pip_above_fullscreen";

void start_oauth_loopback_server(shell::CommandCall& call) {
    // Whatever the page sends is ignored.
    auto port = start_oauth_listener(call.app);
    // A failure, such as too many listeners already waiting, reaches the page as a rejection with
    // the error's text; success gives it the port the listener bound.
    if (!port) {
        call.reply.reject(boost::json::value(port.error().display()));
        return;
    }
    call.reply.resolve(boost::json::value(*port));
}

void set_pip_above_fullscreen(shell::CommandCall& call) {
    if (!shell::bool_arg(call, "enabled", shell::ArgTexts::native)) return;
    // Accepted and answered; the window is left exactly as it is.
    call.reply.resolve(nullptr);
}

}  // namespace

bool dispatch(shell::CommandCall& call) {
    if (call.name == kStartOAuth) {
        start_oauth_loopback_server(call);
        return true;
    }
    if (call.name == kSetPip) {
        set_pip_above_fullscreen(call);
        return true;
    }
    return false;
}

}  // namespace quillmeadow::commands
