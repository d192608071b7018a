// Start-up arguments: a link is taken only as the single argument, only of
// our scheme, and serialised as Node's URL class (the same URL Standard)
// serialises it.
#include "config/app_context.hpp"
#include "deeplink/deep_link.hpp"
#include "deeplink/url_parser.hpp"
#include "fuzz_support.hpp"
#include "url_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both statics are built on the first input and reused, so one oracle serves the whole run.
    static const auto schemes = quillmeadow::config::build_app_context().config.deep_link_schemes;
    static quillmeadow::test_tools::NodeUrlOracle node(NODE_EXECUTABLE);
    quillmeadow::fuzz::Input in(data, size);
    std::vector<std::string> args{"quillmeadow-desktop"};
    // Gives zero to two arguments after the program name. The last takes all remaining input, an
    // earlier one at most 64 bytes.
    const int count = in.byte() % 3;
    for (int i = 0; i < count; ++i) args.push_back(i + 1 == count ? in.rest() : in.text(64));
    const auto link = quillmeadow::deeplink::startup_link(args, schemes);
    // With two arguments args.size() is 3, so any link returned is a failure, even one of the
    // right scheme.
    if (link && (args.size() != 2 || link->rfind("quillmeadow:", 0) != 0)) __builtin_trap();
    if (args.size() == 2 && quillmeadow::fuzz::valid_utf8(args[1])) {
        const auto parsed = quillmeadow::deeplink::parse_url(args[1]);
        const auto expected = node.ask(args[1]);
        const bool departure = parsed && quillmeadow::test_tools::is_known_node_departure(args[1], parsed->href, expected);
        // Refusal is compared too: nullopt on both sides agrees, while a URL only one side accepts
        // traps. Special URLs and known departures are exempt.
        if (!expected.special && !departure && (parsed ? std::optional(parsed->href) : std::nullopt) != expected.href) {
            std::fprintf(stderr, "differs from Node: %s\n", args[1].c_str());
            __builtin_trap();
        }
    }
    return 0;
}
