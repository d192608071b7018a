/*
 * Decides in two stages what a navigation may do. decide_navigation judges the URI by its scheme
 * before any load and lets web schemes through for all frames; decide_main_frame_document then
 * holds the main frame to the app's origins. What either turns away goes through away_from_app,
 * which hands a clicked link to the desktop if open_refusal has no objection.
 */
#include "shell/policy/navigation_rules.hpp"

#include "shell/policy/open_check.hpp"

#include <boost/url/grammar/ci_string.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace quillmeadow::shell {

namespace {

// Schemes that web content loads itself; everything else is handed out or dropped.
constexpr std::array<std::string_view, 6> kWebSchemes = {"http", "https", "about", "data", "blob", "javascript"};

// Without a colon the scheme is empty and matches no name, so such a URI ends up cancelled.
std::string_view scheme_of(std::string_view uri) {
    const auto colon = uri.find(':');
    return colon == std::string_view::npos ? std::string_view() : uri.substr(0, colon);
}

bool is_scheme(std::string_view scheme, std::string_view name) { return boost::urls::grammar::ci_is_equal(scheme, name); }

NavigationVerdict away_from_app(std::string_view uri, bool user_click) {
    return user_click && !open_refusal(uri) ? NavigationVerdict::open_externally : NavigationVerdict::cancel;
}

}  // namespace

// A clicked "tel:123" is opened externally; the same URI without a click, or a clicked "file:"
// one, is cancelled.
NavigationVerdict decide_navigation(std::string_view uri, bool user_click, const MainFrame& frame) {
    const auto scheme = scheme_of(uri);
    if (is_scheme(scheme, kFrontEndScheme))
        return frame.front_end_showing && is_front_end_origin(uri) ? NavigationVerdict::allow : NavigationVerdict::cancel;
    if (std::any_of(kWebSchemes.begin(), kWebSchemes.end(), [&](auto web) { return is_scheme(scheme, web); }))
        return NavigationVerdict::allow;
    return away_from_app(uri, user_click);
}

NavigationVerdict decide_main_frame_document(std::string_view uri, bool user_click, const AppOrigins& app) {
    if (app.is_app_origin(uri)) return NavigationVerdict::allow;
    return away_from_app(uri, user_click);
}

std::string origin_for_log(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string scheme(uri.substr(0, colon));
    if (uri.substr(colon, 3) != "://") return scheme;
    // The authority is cut at the path first, so an '@' further on is not taken for the end of a
    // user name: "u:p@h:81" leaves "h:81".
    auto authority = uri.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return scheme + "://" + std::string(authority);
}

}  // namespace quillmeadow::shell
