#include "url_oracle.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmeadow::test_tools {

namespace {

constexpr const char* kScript = R"JS(
const special = new Set(['ftp:', 'file:', 'http:', 'https:', 'ws:', 'wss:']);
require('readline').createInterface({ input: process.stdin }).on('line', (line) => {
    let answer;
    try {
        const url = new URL(JSON.parse(line));
        answer = special.has(url.protocol) ? { special: true } : { href: url.href, pathname: url.pathname };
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

bool is_root_dot_dot_departure(std::string_view input, const std::string& ours, const NodeUrlOracle::Answer& node) {
    if (!node.href || !node.pathname.empty() || ours.size() != node.href->size() + 1) return false;
    // Ours is Node's with a "/" put back where the path ends.
    const std::size_t slash = std::mismatch(node.href->begin(), node.href->end(), ours.begin()).second - ours.begin();
    if (ours[slash] != '/' || ours.compare(slash + 1, std::string::npos, *node.href, slash) != 0) return false;
    if (slash + 1 != ours.size() && ours[slash + 1] != '?' && ours[slash + 1] != '#') return false;
    // And the input's path ends in a ".." segment.
    std::string path(input.substr(0, input.find_first_of("?#")));
    std::erase_if(path, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    while (!path.empty() && static_cast<unsigned char>(path.back()) <= 0x20) path.pop_back();
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view end : {"/..", "/.%2e", "/%2e.", "/%2e%2e"})
        if (path.ends_with(end)) return true;
    return false;
}

}  // namespace quillmeadow::test_tools
