#pragma once
// Start-up links of the shell's own URL scheme: the only command-line argument,
// when it is an absolute URL of a configured scheme, is kept for pages to read.

#include "config/app_context.hpp"
#include "shell/service.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmeadow::deeplink {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

// The link that the arguments (program first) carry, serialised with the scheme
// lower-cased; nothing when there is none.
std::optional<std::string> startup_link(const std::vector<std::string>& args,
                                        const config::DeepLinkSettings& settings);

// The current links, set once during set-up.
struct DeepLinkState {
    std::mutex mutex;
    std::optional<std::vector<std::string>> links;
};

// The process's arguments, read from /proc/self/cmdline.
std::vector<std::string> process_arguments();

shell::InstalledService deep_link_service();

}  // namespace quillmeadow::deeplink
