#pragma once
// What a browser makes of a URL, asked of Node's URL class (the same URL
// Standard) in a Node process kept running for many questions.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillmeadow::test_tools {

class NodeUrlOracle {
public:
    explicit NodeUrlOracle(const char* node);
    ~NodeUrlOracle();
    NodeUrlOracle(const NodeUrlOracle&) = delete;
    NodeUrlOracle& operator=(const NodeUrlOracle&) = delete;

    struct Answer {
        bool special = false;              // a special scheme: not comparable
        std::optional<std::string> href;   // nothing when it does not parse
        std::string pathname;
    };
    // `input` must be UTF-8. Aborts if Node cannot answer.
    Answer ask(std::string_view input);

private:
    pid_t pid_ = -1;
    int to_node_ = -1;
    int from_node_ = -1;
    std::string pending_;  // read past the last answer
};

// Where this Node's URL class departs from the URL Standard in a way the
// oracle cannot mend, and `ours` is the Standard's answer for `input`: a last
// ".." that shortens an empty path leaves no "/" in Node's.
bool is_known_node_departure(std::string_view input, const std::string& ours, const NodeUrlOracle::Answer& node);

}  // namespace quillmeadow::test_tools
