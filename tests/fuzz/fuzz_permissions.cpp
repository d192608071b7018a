// The access decision with random names, labels and origins: only the main
// window is ever admitted to a service command, a remote origin other than the
// app's server never is, and a refusal names the command exactly.
#include "config/permissions.hpp"
#include "fuzz_support.hpp"
#include "shell/policy/access_policy.hpp"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto table = quillmeadow::config::build_permission_table();
    static const quillmeadow::shell::AccessPolicy policy(table);
    quillmeadow::fuzz::Input in(data, size);
    quillmeadow::shell::CommandCall call;
    const std::uint8_t mode = in.byte();
    auto it = table.begin();
    std::advance(it, in.byte() % table.size());
    call.name = (mode & 1) ? it->first : in.text(48);
    call.window_label = (mode & 2) ? "main" : in.text(16);
    call.webview_label = call.window_label;
    call.origin = quillmeadow::shell::classify_origin((mode & 4) ? "app://localhost" : in.text(64));
    static const auto origins = [] {
        auto app = std::make_shared<quillmeadow::shell::AppOrigins>();
        app->announce_server(15327);
        return app;
    }();
    const auto refusal = policy.check(call, *origins);
    const bool service = quillmeadow::shell::is_service_command(call.name);
    const bool server = call.origin.url == "http://127.0.0.1:15327";
    if (!refusal) {
        if (service && call.window_label != "main") __builtin_trap();
        if (call.origin.kind == quillmeadow::config::OriginKind::remote && !server) __builtin_trap();
    } else if (*refusal != "Command " + call.name + " not allowed by ACL") {
        __builtin_trap();
    }
    return 0;
}
