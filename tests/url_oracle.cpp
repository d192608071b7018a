#include "url_oracle.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmeadow::test_tools {

namespace {

// Node 20's URL class leaves dot segments in some paths (one that starts
// with "//.", for one); the script removes what is left, as the Standard's
// path state does, where it can tell the path's place in the URL for sure.
constexpr const char* kScript = R"JS(
const special = new Set(['ftp:', 'file:', 'http:', 'https:', 'ws:', 'wss:']);
const dots = (s) => (['..', '.%2e', '%2e.', '%2e%2e'].includes(s.toLowerCase()) ? 2 : ['.', '%2e'].includes(s.toLowerCase()) ? 1 : 0);
function withoutDotSegments(url) {
    const path = url.pathname;
    if (!path.startsWith('/')) return url.href;
    const parts = path.split('/').slice(1), kept = [];
    parts.forEach((part, i) => {
        const last = i === parts.length - 1, kind = dots(part);
        if (kind === 2) kept.pop();
        if (kind === 0) kept.push(part);
        else if (last) kept.push('');
    });
    const userinfo = url.username || url.password ? url.username + (url.password ? ':' + url.password : '') + '@' : '';
    const before = url.href.startsWith(url.protocol + '//') ? url.protocol + '//' + userinfo + url.host
                 : url.href.startsWith(url.protocol + '/.') && path.startsWith('//') ? url.protocol + '/.' : url.protocol;
    if (!url.href.startsWith(before + path)) return url.href;
    return before + '/' + kept.join('/') + url.href.slice(before.length + path.length);
}
require('readline').createInterface({ input: process.stdin }).on('line', (line) => {
    let answer;
    try {
        const url = new URL(JSON.parse(line));
        answer = special.has(url.protocol) ? { special: true } : { href: withoutDotSegments(url), pathname: url.pathname };
    } catch {
        answer = { href: null };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
});
)JS";

[[noreturn]] void give_up(const char* why) {
    std::fprintf(stderr, "URL oracle: %s\n", why);
    std::abort();
}

}  // namespace

NodeUrlOracle::NodeUrlOracle(const char* node) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) give_up("no pipes");
    pid_ = ::fork();
    if (pid_ < 0) give_up("cannot fork");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execl(node, node, "-e", kScript, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_node_ = in[1];
    from_node_ = out[0];
}

NodeUrlOracle::~NodeUrlOracle() {
    ::close(to_node_);  // Node ends at the end of its input
    ::close(from_node_);
    ::waitpid(pid_, nullptr, 0);
}

NodeUrlOracle::Answer NodeUrlOracle::ask(std::string_view input) {
    std::string request = boost::json::serialize(boost::json::value(boost::json::string_view(input)));
    // Raw reads and writes that go on after a signal: a fuzzer's timers interrupt them.
    std::string_view rest = request += '\n';
    while (!rest.empty()) {
        const ssize_t n = ::write(to_node_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) give_up("Node is gone");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string line;
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            break;
        }
        char chunk[4096];
        const ssize_t n = ::read(from_node_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) give_up("Node is gone");
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
    const auto reply = boost::json::parse(line).as_object();
    Answer answer;
    if (reply.contains("special")) answer.special = true;
    else if (reply.at("href").is_string()) {
        answer.href = std::string(reply.at("href").as_string());
        answer.pathname = std::string(reply.at("pathname").as_string());
    }
    return answer;
}

namespace {

// Whether the path of `input` ends in one of the `segments` (any case).
bool path_ends_in(std::string_view input, std::initializer_list<std::string_view> segments) {
    std::string path(input.substr(0, input.find_first_of("?#")));
    std::erase_if(path, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    while (!path.empty() && static_cast<unsigned char>(path.back()) <= 0x20) path.pop_back();
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view end : segments)
        if (path.ends_with(end)) return true;
    return false;
}

// Where `longer` is `shorter` with `extra` put in just before the path ends
// (the end, "?" or "#" follows).
bool differs_at_path_end(const std::string& longer, const std::string& shorter, std::string_view extra) {
    if (longer.size() != shorter.size() + extra.size()) return false;
    const std::size_t at = std::mismatch(shorter.begin(), shorter.end(), longer.begin()).first - shorter.begin();
    if (at < shorter.size() && shorter[at] != '?' && shorter[at] != '#') return false;
    return longer.compare(at, extra.size(), extra) == 0 && longer.compare(at + extra.size(), std::string::npos, shorter, at) == 0;
}

}  // namespace

bool is_known_node_departure(std::string_view input, const std::string& ours, const NodeUrlOracle::Answer& node) {
    // A last ".." that shortens an empty path leaves one empty segment, "/".
    return node.href && node.pathname.empty() && differs_at_path_end(ours, *node.href, "/") &&
           path_ends_in(input, {"/..", "/.%2e", "/%2e.", "/%2e%2e"});
}

}  // namespace quillmeadow::test_tools
