#pragma once
// Decides whether a page's call may proceed: service commands by the compiled
// permission table, plus the app's own server page for the few commands that
// sign-in, deep links and link opening need; the shell's native commands from
// app origins only.

#include "config/permissions.hpp"
#include "shell/host/command_call.hpp"
#include "shell/policy/app_origins.hpp"

#include <optional>
#include <string>

namespace quillmeadow::shell {

bool is_service_command(const std::string& name);

// Whether `origin` may call anything at all: the front-end, or the app's own
// server while it is trusted. Every call of any other origin is refused.
bool may_call_anything(const config::PageOrigin& origin, const AppOrigins& app);

class AccessPolicy {
public:
    explicit AccessPolicy(const config::PermissionTable& table) : table_(table) {}

    // Nothing when admitted, else the refusal text.
    std::optional<std::string> check(const CommandCall& call, const AppOrigins& app) const;

private:
    const config::PermissionTable& table_;
};

std::string refusal_text(const std::string& name);

}  // namespace quillmeadow::shell
