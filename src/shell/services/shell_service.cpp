#include "shell/host/command_args.hpp"
#include "shell/policy/open_check.hpp"
#include "shell/services/portable_services.hpp"

#include <atomic>
#include <memory>

namespace quillmeadow::shell {

namespace {

constexpr int kMaxLaunching = 4;

}  // namespace

InstalledService shell_service() {
    InstalledService s{"shell", nullptr, {}};
    // Launches under way; a page calling in a loop gets refusals, not a
    // burst of programs.
    auto launching = std::make_shared<std::atomic<int>>(0);
    s.commands["open"] = [launching](CommandCall& call) {
        auto path = string_arg(call, "path");
        if (!path) return;
        if (auto refusal = open_refusal(*path)) {
            call.reply.reject(boost::json::value(*refusal));
            return;
        }
        if (launching->fetch_add(1) >= kMaxLaunching) {
            launching->fetch_sub(1);
            call.reply.reject(boost::json::value("too many links are being opened at once"));
            return;
        }
        // Answered once the handler has started, so a page never waits for a
        // browser that could not be launched.
        call.app->open_uri(*path, [reply = call.reply, launching](Result<void> launched) mutable {
            launching->fetch_sub(1);
            if (launched) reply.resolve(nullptr);
            else reply.reject(boost::json::value(launched.error().display()));
        });
    };
    // No scope names a program, so nothing may be run.
    for (const char* name : {"execute", "spawn", "stdin_write", "kill"})
        s.commands[name] = [](CommandCall& call) {
            call.reply.reject(boost::json::value("program not allowed on the configured shell scope"));
        };
    return s;
}

}  // namespace quillmeadow::shell
