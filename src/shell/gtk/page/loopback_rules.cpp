#include "shell/gtk/page/loopback_rules.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

namespace quillmeadow::shell::gtk {

namespace {

// A scheme and a user name before the host; the engine's patterns have no
// alternation, so each loopback spelling is a rule of its own.
#define QM_BEFORE_HOST "^[a-z][-+.a-z0-9]*://([^/]*@)?"

const std::vector<std::string_view> kBlocks = {
    QM_BEFORE_HOST "127\\.[0-9]+\\.[0-9]+\\.[0-9]+[:/]",        // 127.0.0.0/8, however it was written
    QM_BEFORE_HOST "0\\.[0-9]+\\.[0-9]+\\.[0-9]+[:/]",          // 0.0.0.0 reaches this machine's listeners
    QM_BEFORE_HOST "localhost\\.?[:/]",                         // localhost, localhost.
    QM_BEFORE_HOST "[^/]*\\.localhost\\.?[:/]",                 // *.localhost
    QM_BEFORE_HOST "\\[::1?\\]",                                // [::1], [::]
    QM_BEFORE_HOST "\\[::ffff:7f[0-9a-f]*:[0-9a-f]*\\]",        // 127.0.0.0/8 mapped to IPv6
    QM_BEFORE_HOST "\\[::ffff:[0-9a-f]?[0-9a-f]:[0-9a-f]*\\]",  // 0.0.0.0/8 mapped to IPv6
    QM_BEFORE_HOST "\\[::7f[0-9a-f]*:[0-9a-f]*\\]",             // 127.0.0.0/8 in IPv4-compatible form
};

#undef QM_BEFORE_HOST

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".*+?^$()[]{}|\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

boost::json::object rule(std::string_view pattern, std::string_view action) {
    return {{"trigger", {{"url-filter", pattern}}}, {"action", {{"type", action}}}};
}

}  // namespace

const std::vector<std::string_view>& loopback_block_patterns() { return kBlocks; }

std::string loopback_rules(const std::vector<std::string>& allowed) {
    boost::json::array rules;
    for (auto pattern : kBlocks) rules.push_back(rule(pattern, "block"));
    for (const auto& origin : allowed) {
        auto url = boost::urls::parse_absolute_uri(origin);
        if (!url) continue;
        const std::string authority(url->encoded_authority());
        const std::string scheme(url->scheme());
        // The same server's WebSockets too (a development server's hot reload).
        const std::string socket_scheme = scheme == "https" ? "wss" : scheme == "http" ? "ws" : "";
        if (socket_scheme.empty()) continue;  // no network load: nothing of the wall to lift
        for (const auto& s : {scheme, socket_scheme})
            rules.push_back(rule("^" + escaped(s + "://" + authority) + "/", "ignore-previous-rules"));
    }
    return boost::json::serialize(rules);
}

}  // namespace quillmeadow::shell::gtk
