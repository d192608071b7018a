#include "shell/services/args.hpp"
#include "shell/services/portable_services.hpp"

#include <regex>

namespace quillmeadow::shell {

InstalledService shell_service() {
    InstalledService s{"shell", nullptr, {}};
    s.commands["open"] = [](CommandCall& call) {
        static const std::regex kOpenPattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
        auto path = string_arg(call, "path");
        if (!path) return;
        if (!std::regex_search(*path, kOpenPattern)) {
            call.reply.reject(boost::json::value("the path `" + *path + "` is not allowed to be opened"));
            return;
        }
        if (auto r = call.app->open_uri(*path); !r) {
            call.reply.reject(boost::json::value(r.error().display()));
            return;
        }
        call.reply.resolve(nullptr);
    };
    // No scope names a program, so nothing may be run.
    for (const char* name : {"execute", "spawn", "stdin_write", "kill"})
        s.commands[name] = [](CommandCall& call) {
            call.reply.reject(boost::json::value("program not allowed on the configured shell scope"));
        };
    return s;
}

}  // namespace quillmeadow::shell
