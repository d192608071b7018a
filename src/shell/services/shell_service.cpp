#include "shell/open_check.hpp"
#include "shell/services/args.hpp"
#include "shell/services/portable_services.hpp"


namespace quillmeadow::shell {

InstalledService shell_service() {
    InstalledService s{"shell", nullptr, {}};
    s.commands["open"] = [](CommandCall& call) {
        auto path = string_arg(call, "path");
        if (!path) return;
        if (auto refusal = open_refusal(*path)) {
            call.reply.reject(boost::json::value(*refusal));
            return;
        }
        // Answered once the handler has started, so a page never waits for a
        // browser that could not be launched.
        call.app->open_uri(*path, [reply = call.reply](Result<void> launched) mutable {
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
