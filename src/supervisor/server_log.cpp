#include "supervisor/server_log.hpp"

#include "logging/log.hpp"
#include "supervisor/text.hpp"

namespace quillmeadow::supervisor {

namespace {

void log_line(logging::Level level, const std::string& bytes) {
    // The level is checked first so a disabled line is never decoded.
    if (!logging::enabled(level)) return;
    logging::log(level, logging::kTarget, "[next] " + decode_line(bytes));
}

}  // namespace

bool log_server_event(const ChildEvent& event) {
    if (const auto* line = std::get_if<StdoutLine>(&event)) log_line(logging::Level::info, line->bytes);
    else if (const auto* line = std::get_if<StderrLine>(&event)) log_line(logging::Level::warn, line->bytes);
    else if (const auto* end = std::get_if<Terminated>(&event))
        logging::warn("[next] sidecar terminated: code=" + optional_form(end->code) +
                      " signal=" + optional_form(end->signal));
    else if (std::holds_alternative<EndOfStream>(event)) return false;
    return true;  // error reports are dropped
}

boost::asio::awaitable<void> log_server_output(std::shared_ptr<ChildEventChannel> events) {
    for (;;) {
        // Kept as a plain statement: g++ 12 miscompiles co_await inside a loop condition.
        ChildEvent event = co_await next_event(*events);
        if (!log_server_event(event)) break;
    }
}

}  // namespace quillmeadow::supervisor
