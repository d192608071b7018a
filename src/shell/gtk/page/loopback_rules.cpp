#include "shell/gtk/page/loopback_rules.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

namespace quillmeadow::shell::gtk {

namespace {

// The hosts, each as it follows the scheme and a user name; the engine's
// patterns have no alternation, so each spelling is a rule of its own.
const std::vector<std::string_view> kHosts = {
    "127\\.[0-9]+\\.[0-9]+\\.[0-9]+[:/]",        // 127.0.0.0/8, however it was written
    "0\\.[0-9]+\\.[0-9]+\\.[0-9]+[:/]",          // 0.0.0.0 reaches this machine's listeners
    "localhost\\.?[:/]",                         // localhost, localhost.
    "[^/]*\\.localhost\\.?[:/]",                 // *.localhost
    "\\[::1?\\]",                                // [::1], [::]
    "\\[::ffff:7f[0-9a-f]*:[0-9a-f]*\\]",        // 127.0.0.0/8 mapped to IPv6
    "\\[::ffff:[0-9a-f]?[0-9a-f]:[0-9a-f]*\\]",  // 0.0.0.0/8 mapped to IPv6
    "\\[::7f[0-9a-f]*:[0-9a-f]*\\]",             // 127.0.0.0/8 in IPv4-compatible form
};

// What the engine loads over the network: http(s) and WebSockets. The app's
// own scheme (app://localhost) is served by the shell and stays untouched.
const std::vector<std::string_view> kSchemes = {"^https?://([^/]*@)?", "^wss?://([^/]*@)?"};

std::vector<std::string> block_patterns() {
    std::vector<std::string> patterns;
    for (auto scheme : kSchemes)
        for (auto host : kHosts) patterns.push_back(std::string(scheme) + std::string(host));
    return patterns;
}

const std::vector<std::string> kBlocks = block_patterns();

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

std::string loopback_rules(const std::vector<std::string>& allowed) {
    boost::json::array rules;
    for (const auto& pattern : kBlocks) rules.push_back(rule(pattern, "block"));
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
