#pragma once
// Routes every page call: the access check first, then a service command to its
// service, anything else to the command handler. Every call ends answered.

#include "shell/host/service.hpp"
#include "shell/policy/access_policy.hpp"

#include <map>

namespace quillmeadow::shell {

class CallRouter {
public:
    CallRouter(const config::PermissionTable& table, CommandHandler handler)
        : policy_(table), handler_(std::move(handler)) {}

    // Adds a service's commands under "<service>:<command>".
    void add_service(const InstalledService& service);
    void route(CommandCall& call) const;

private:
    AccessPolicy policy_;
    CommandHandler handler_;
    std::map<std::string, ServiceCommand> commands_;
};

std::string not_found_text(const std::string& name);

}  // namespace quillmeadow::shell
