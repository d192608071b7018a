/*
 * Builds the shell's own HTML pages as strings, chosen by request path. Two are fixed text; the
 * two about the development server are templates whose marker is replaced on each call. What goes
 * into a marker passes through html_text first, because the refusal reason comes from the
 * request's query. A path that matches no page gives nullopt, and so does kTryAgainPath, which is
 * not compared here.
 */
#include "shell/gtk/page/shell_pages.hpp"

#include "config/development.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/params_view.hpp>

namespace quillmeadow::shell::gtk {

namespace {

// In the loading page's colours; no script.
#define QM_SHELL_PAGE(body)                                                                                          \
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quillmeadow</title><style>\n"            \
    "html,body{margin:0;height:100%;background:#0f1115;color:#e7e9ee;"                                              \
    "font-family:-apple-system,BlinkMacSystemFont,Segoe UI,system-ui,sans-serif}\n"                                  \
    "body{display:flex;flex-direction:column;align-items:center;justify-content:center;gap:.5rem;text-align:center}\n" \
    "h1{margin:0;font-size:1.125rem;font-weight:600}\n"                                                              \
    "p{margin:0;font-size:.875rem;opacity:.7}\n"                                                                     \
    "a{margin-top:.75rem;padding:.5rem 1rem;border-radius:6px;background:#7da4ff;color:#0f1115;"                     \
    "text-decoration:none;font-size:.875rem}\n"                                                                      \
    "</style></head>\n<body>" body "</body></html>\n"

constexpr std::string_view kServerStopped = QM_SHELL_PAGE(
    "<h1>Quillmeadow stopped working</h1>"
    "<p>The app's server has stopped. Close this window and start Quillmeadow again.</p>");

// The link is relative to the page's own origin, so pressing it navigates to kTryAgainPath there.
// The two must stay the same text.
constexpr std::string_view kStoppedWorking = QM_SHELL_PAGE(
    "<h1>Quillmeadow stopped working</h1><p>Its page closed unexpectedly several times.</p>"
    "<a href=\"/try-again\">Try again</a>");

// The marker has to appear in the text exactly as shell_page looks for it: find would otherwise
// give npos and replace would throw.
constexpr std::string_view kDevelopmentServer = QM_SHELL_PAGE(
    "<h1>Waiting for the development server</h1>"
    "<p>Start the web app's development server (<code>next dev</code>, at @WHERE@).</p>"
    "<p>This window shows it as soon as it answers.</p>");

constexpr std::string_view kDevelopmentServerRefused = QM_SHELL_PAGE(
    "<h1>Not showing the development server</h1>"
    "<p>@WHY@.</p>"
    "<p>This window shows nothing of it. Stop that program and start the web app's development server.</p>");

#undef QM_SHELL_PAGE

// At most this much of a reason is shown.
constexpr std::size_t kReasonMax = 300;

std::string html_text(std::string_view text) {
    std::string out;
    // The cut counts input bytes before escaping, so it can't split an entity such as "&amp;"; the
    // result may be longer than kReasonMax.
    for (char c : text.substr(0, kReasonMax)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string reason_of(std::string_view query) {
    auto params = boost::urls::parse_query(query);
    // A query that doesn't parse, such as "why=%zz", gets the same general reason as one without
    // `why`.
    if (!params) return "It belongs to another user";
    // params_view yields decoded values, and the first `why` wins: "why=%3Cb%3E" returns "<b>",
    // which is why the caller escapes after this step and not before.
    for (auto param : boost::urls::params_view(*params))
        if (param.key == "why") return param.value;
    return "It belongs to another user";
}

// The development server's host and port, as the build names it.
std::string development_address() {
    const auto text = config::development_url();
    if (!text) return "its address";
    auto url = boost::urls::parse_absolute_uri(*text);
    return html_text(url ? std::string_view(url->encoded_host_and_port()) : *text);
}

}  // namespace

std::optional<std::string> shell_page(std::string_view path, std::string_view query) {
    if (path == kServerStoppedPath) return std::string(kServerStopped);
    if (path == kStoppedWorkingPath) return std::string(kStoppedWorking);
    if (path == kDevelopmentServerPath) {
        std::string page(kDevelopmentServer);
        page.replace(page.find("@WHERE@"), 7, development_address());
        return page;
    }
    if (path == kDevelopmentServerRefusedPath) {
        std::string page(kDevelopmentServerRefused);
        // 5 is the length of the marker. The template supplies the full stop after the reason.
        page.replace(page.find("@WHY@"), 5, html_text(reason_of(query)));
        return page;
    }
    return std::nullopt;
}

}  // namespace quillmeadow::shell::gtk
