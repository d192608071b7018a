#pragma once
// The shell's own pages, shown in place of the app's when there is no app to
// show: served under the front-end's origin beside its assets.

#include <optional>
#include <string>
#include <string_view>

namespace quillmeadow::shell::gtk {

// The app's server has ended; nothing restarts it.
inline constexpr std::string_view kServerStoppedPath = "/server-stopped";
// The page's web process kept ending; its button leads to kTryAgainPath.
inline constexpr std::string_view kStoppedWorkingPath = "/stopped-working";
// A development build's server does not answer (yet); the shell tries again by itself.
inline constexpr std::string_view kDevelopmentServerPath = "/development-server";
// A development build's server belongs to another user: nothing of it is
// shown. The query's `why` says whose it is.
inline constexpr std::string_view kDevelopmentServerRefusedPath = "/development-server-refused";
// Not a page: the navigation the button asks for, which the shell takes.
inline constexpr std::string_view kTryAgainPath = "/try-again";

// The page at `path`, if it is one of the shell's; `query` is the request's
// query (undecoded), for the pages that show a reason.
std::optional<std::string> shell_page(std::string_view path, std::string_view query = {});

}  // namespace quillmeadow::shell::gtk
