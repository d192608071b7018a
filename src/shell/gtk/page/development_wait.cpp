#include "shell/gtk/page/development_wait.hpp"

#include "config/development.hpp"
#include "core/listener_owner_linux.hpp"
#include "core/port_number.hpp"
#include "logging/log.hpp"
#include "shell/gtk/page/shell_pages.hpp"
#include "shell/policy/navigation_rules.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <utility>

namespace quillmeadow::shell::gtk {

// Gives no refusal either when the address does not parse or its port is not a usable number.
// Without a port the scheme decides: https gives 443, anything else 80.
std::optional<std::string> development_server_refusal(const std::string& uri) {
    auto url = boost::urls::parse_uri(uri);
    if (!url) return std::nullopt;
    // The port is read from its text: the URL parser's own number wraps past 65535 unnoticed.
    const auto port = url->has_port() ? core::parse_port_number(url->port())
                                      : std::optional<std::uint16_t>(url->scheme_id() == boost::urls::scheme::https ? 443 : 80);
    if (!port) return std::nullopt;
    auto checked = core::check_own_listeners_of(std::string(url->host()), *port);
    if (checked) return std::nullopt;
    return checked.error().display();
}

DevelopmentWait::~DevelopmentWait() {
    // The pending source holds a bare pointer to this object, so it must not outlive it.
    if (retry_) g_source_remove(retry_);
}

void DevelopmentWait::wait(WebKitWebView* view, AppPage& page, const std::string& uri, const std::string& refusal) {
    const std::string shown = refusal.empty()
                                  ? std::string(kFrontEndOrigin).append(kDevelopmentServerPath)
                                  : std::string(kFrontEndOrigin).append(kDevelopmentServerRefusedPath) + "?why=" +
                                        boost::urls::encode(refusal, boost::urls::unreserved_chars);
    // Repeated failures for the same reason neither log nor reload the page. A changed refusal
    // changes the address, so the new reason is shown.
    if (!std::exchange(waiting_, true) || shown != page.stand_in_uri()) {
        if (refusal.empty())
            logging::info("the development server does not answer at " + origin_for_log(uri) + ": waiting for it");
        else
            logging::warn("not showing the development server at " + origin_for_log(uri) + ": " + refusal);
        page.stand_in(shown, false);
        page.show(view);
    }
    if (retry_) return;
    struct Retry {
        DevelopmentWait* wait;
        WebKitWebView* view;
        std::string uri;
    };
    retry_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kRetryMs,
        +[](gpointer p) -> gboolean {
            auto& retry = *static_cast<Retry*>(p);
            // Cleared before the load: this source ends on return, so the destructor must not
            // remove it, and a new failure can arm the next retry.
            retry.wait->retry_ = 0;
            webkit_web_view_load_uri(retry.view, retry.uri.c_str());
            return G_SOURCE_REMOVE;
        },
        new Retry{this, view, uri}, [](gpointer p) { delete static_cast<Retry*>(p); });
}

void DevelopmentWait::committed(AppPage& page, const std::string& uri) {
    if (!waiting_ || !config::under_development_url(uri)) return;
    logging::info("the development server answers: showing it");
    waiting_ = false;
    page.end_stand_in();
}

}  // namespace quillmeadow::shell::gtk
