#include "url_oracle.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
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
    to_node_ = ::fdopen(in[1], "w");
    from_node_ = ::fdopen(out[0], "r");
    if (!to_node_ || !from_node_) give_up("cannot open the pipes");
}

NodeUrlOracle::~NodeUrlOracle() {
    std::fclose(to_node_);  // Node ends at the end of its input
    std::fclose(from_node_);
    ::waitpid(pid_, nullptr, 0);
}

NodeUrlOracle::Answer NodeUrlOracle::ask(std::string_view input) {
    const std::string request = boost::json::serialize(boost::json::value(boost::json::string_view(input)));
    if (std::fprintf(to_node_, "%s\n", request.c_str()) < 0 || std::fflush(to_node_) != 0) give_up("Node is gone");
    std::string line;
    for (int c; (c = std::fgetc(from_node_)) != '\n';) {
        if (c == EOF) give_up("Node is gone");
        line += static_cast<char>(c);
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

}  // namespace quillmeadow::test_tools
