#pragma once
// The shell's own pages, shown in place of the app's when there is no app to
// show: served under the front-end's origin beside its assets.

#include <optional>
#include <string_view>

namespace quillmeadow::shell::gtk {

// The app's server has ended; nothing restarts it.
inline constexpr std::string_view kServerStoppedPath = "/server-stopped";
// The page's web process kept ending; its button leads to kTryAgainPath.
inline constexpr std::string_view kStoppedWorkingPath = "/stopped-working";
// A development build's server does not answer (yet); the shell tries again by itself.
inline constexpr std::string_view kDevelopmentServerPath = "/development-server";
// Not a page: the navigation the button asks for, which the shell takes.
inline constexpr std::string_view kTryAgainPath = "/try-again";

// The page at `path`, if it is one of the shell's.
std::optional<std::string_view> shell_page(std::string_view path);

}  // namespace quillmeadow::shell::gtk
