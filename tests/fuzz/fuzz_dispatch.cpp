// Page calls with arbitrary names and argument bytes: every call ends answered
// exactly once (or declined, for a name that is not ours) and nothing crashes.
#include "commands/dispatcher.hpp"
#include "fuzz_support.hpp"

#include <boost/json/parse.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillmeadow::fuzz::Input in(data, size);
    quillmeadow::shell::CommandCall call;
    // Mostly our own command names, so the argument decoding is reached.
    const int pick = in.byte() % 4;
    call.name = pick == 0 ? in.text(40) : "set_pip_above_fullscreen";
    if (call.name == "start_oauth_loopback_server") return 0;  // binds real sockets; covered by the tests
    const std::string rest = in.rest();
    if (pick == 1) {
        call.args = quillmeadow::shell::RawBytes(rest.begin(), rest.end());
    } else {
        boost::system::error_code ec;
        auto value = boost::json::parse(rest, ec);
        if (ec) return 0;
        call.args = std::move(value);
    }
    int answers = 0;
    call.reply = quillmeadow::shell::Reply([&](bool, const boost::json::value& v) {
        ++answers;
        if (!v.is_null() && !v.is_string()) __builtin_trap();
    });
    const bool handled = quillmeadow::commands::dispatch(call);
    if (handled != (answers == 1) || answers > 1) __builtin_trap();
    return 0;
}
