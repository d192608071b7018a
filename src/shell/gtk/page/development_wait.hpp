#pragma once
// A development build's server that does not answer, or that is not the
// user's own: the shell's page waits in its place and the server's page is
// asked for again every half second until it is shown.

#include "shell/gtk/page/app_page.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace quillmeadow::shell::gtk {

// Why the development server at `uri` may not be shown, if it may not: a
// listener of another user's where its host name leads.
std::optional<std::string> development_server_refusal(const std::string& uri);

class DevelopmentWait {
public:
    static constexpr guint kRetryMs = 500;

    DevelopmentWait() = default;
    DevelopmentWait(const DevelopmentWait&) = delete;
    DevelopmentWait& operator=(const DevelopmentWait&) = delete;
    ~DevelopmentWait();

    // `refusal`: why what answers at `uri` is not shown (another user's
    // server); empty while nothing answers.
    void wait(WebKitWebView* view, AppPage& page, const std::string& uri, const std::string& refusal = {});
    bool waiting() const { return waiting_; }
    // The main frame committed `uri`, an app origin's document: the wait is
    // over when it is the development server's.
    void committed(AppPage& page, const std::string& uri);

private:
    bool waiting_ = false;
    guint retry_ = 0;  // the pending retry's source, or 0
};

}  // namespace quillmeadow::shell::gtk
