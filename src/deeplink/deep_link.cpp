#include "deeplink/deep_link.hpp"

#include <boost/json/value_from.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fstream>
#include <iterator>

namespace quillmeadow::deeplink {

std::optional<std::string> startup_link(const std::vector<std::string>& args,
                                        const config::DeepLinkSettings& settings) {
    if (args.size() != 2) return std::nullopt;  // no argument, or more than one
    auto parsed = boost::urls::parse_uri(args[1]);
    if (!parsed) return std::nullopt;
    boost::urls::url url(*parsed);
    url.normalize_scheme();
    const std::string scheme(url.scheme());
    for (const auto& entry : settings.desktop)
        for (const auto& s : entry.schemes)
            if (s == scheme) return std::string(url.buffer());
    return std::nullopt;
}

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == '\0') {
            args.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    if (start < all.size()) args.push_back(all.substr(start));
    return args;
}

shell::InstalledService deep_link_service() {
    shell::InstalledService s{"deep-link", nullptr, {}};
    s.setup = [](const config::AppContext& context, shell::AppHandle& app) -> Result<void> {
        auto state = std::make_shared<DeepLinkState>();
        if (auto link = startup_link(process_arguments(), context.config.deep_link)) {
            {
                std::lock_guard lock(state->mutex);
                state->links = std::vector<std::string>{*link};
            }
            // No page exists yet; pages learn of the link through get_current.
            (void)app.emit(kNewUrlEvent, boost::json::array{boost::json::value(*link)});
        }
        app.values().manage(state);
        return {};
    };
    s.commands["get_current"] = [](shell::CommandCall& call) {
        auto state = call.app->values().find<DeepLinkState>();
        boost::json::value answer = nullptr;
        if (state) {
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
