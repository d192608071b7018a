#include "deeplink/deep_link.hpp"

#include "deeplink/url_parser.hpp"

#include <boost/json/value_from.hpp>

#include <mutex>

namespace quillmeadow::deeplink {

namespace {

// The current links, set once during set-up; the service's own.
struct DeepLinkState {
    std::mutex mutex;
    std::optional<std::vector<std::string>> links;
};

}  // namespace

std::optional<std::string> startup_link(const std::vector<std::string>& args,
                                        const std::vector<std::string>& schemes) {
    if (args.size() != 2) return std::nullopt;  // no argument, or more than one
    auto url = parse_url(args[1]);
    if (!url) return std::nullopt;
    // The parser lower-cases the URL's scheme and this comparison is exact, so a configured scheme
    // has to be in lower case to match.
    for (const auto& s : schemes)
        if (s == url->scheme) return std::move(url->href);
    return std::nullopt;
}

shell::InstalledService deep_link_service(std::vector<std::string> args) {
    shell::InstalledService s{"deep-link", nullptr, {}};
    auto state = std::make_shared<DeepLinkState>();
    s.setup = [args = std::move(args), state](const config::AppContext& context, shell::AppHandle& app) -> Result<void> {
        if (auto link = startup_link(args, context.config.deep_link_schemes)) {
            {
                std::lock_guard lock(state->mutex);
                state->links = std::vector<std::string>{*link};
            }
            // No page exists yet; pages learn of the link through get_current.
            (void)app.emit(kNewUrlEvent, boost::json::array{boost::json::value(*link)});
        }
        return {};
    };
    s.commands["get_current"] = [state](shell::CommandCall& call) {
        boost::json::value answer = nullptr;
        {
            std::lock_guard lock(state->mutex);
            if (state->links) answer = boost::json::value_from(*state->links);
        }
        call.reply.resolve(answer);
    };
    for (const char* name : {"register", "unregister", "is_registered"})
        s.commands[name] = [](shell::CommandCall& call) {
            call.reply.reject(boost::json::value("the scheme association is made when the application is installed"));
        };
    return s;
}

}  // namespace quillmeadow::deeplink
