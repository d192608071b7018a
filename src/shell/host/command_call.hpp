#pragma once
// One call from a page: its name, arguments (JSON or raw bytes), where it came
// from, and the one-shot reply.

#include "config/permissions.hpp"
#include "shell/host/app_handle.hpp"

#include <boost/json/value.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quillmeadow::shell {

using RawBytes = std::vector<unsigned char>;
using CallArgs = std::variant<boost::json::value, RawBytes>;

// Answers a call exactly once; later answers are ignored.
class Reply {
public:
    using Sink = std::function<void(bool resolved, const boost::json::value& value)>;

    Reply() = default;
    explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    void resolve(const boost::json::value& value) { answer(true, value); }
    void reject(const boost::json::value& value) { answer(false, value); }
    bool answered() const { return !state_ || state_->answered; }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        Sink sink;
        std::atomic<bool> answered{false};
    };
    void answer(bool resolved, const boost::json::value& value) {
        if (!state_ || state_->answered.exchange(true)) return;
        state_->sink(resolved, value);
    }
    std::shared_ptr<State> state_;
};

struct CommandCall {
    std::string name;
    CallArgs args;
    std::string window_label;
    std::string webview_label;
    std::uint64_t webview_id = 0;  // identifies the calling page's web view
    std::string frame;             // the calling frame document's token in that web view
    config::PageOrigin origin;
    AppHandlePtr app;
    Reply reply;
};

// True when the handler took the call (and answered it); false leaves it unanswered.
using CommandHandler = std::function<bool(CommandCall&)>;

}  // namespace quillmeadow::shell
