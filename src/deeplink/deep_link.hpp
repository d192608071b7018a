#pragma once
// Start-up links of the shell's own URL scheme: the only command-line argument,
// when it is an absolute URL of a configured scheme, is kept for pages to read.

#include "config/app_context.hpp"
#include "shell/host/service.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillmeadow::deeplink {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

// The link that the arguments (program first) carry, serialised as browsers
// serialise it (the scheme lower-cased, spaces and other characters
// percent-encoded, dot segments removed); nothing when there is none.
std::optional<std::string> startup_link(const std::vector<std::string>& args,
                                        const std::vector<std::string>& schemes);

// `args` are the process's arguments, program first.
shell::InstalledService deep_link_service(std::vector<std::string> args);

}  // namespace quillmeadow::deeplink
