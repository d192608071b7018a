// Start-up arguments: a link is taken only as the single argument, only of
// our scheme, and always reported with the scheme in lower case.
#include "config/app_context.hpp"
#include "deeplink/deep_link.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto schemes = quillmeadow::config::build_app_context().config.deep_link_schemes;
    quillmeadow::fuzz::Input in(data, size);
    std::vector<std::string> args{"quillmeadow-desktop"};
    const int count = in.byte() % 3;
    for (int i = 0; i < count; ++i) args.push_back(i + 1 == count ? in.rest() : in.text(64));
    const auto link = quillmeadow::deeplink::startup_link(args, schemes);
    if (link && (args.size() != 2 || link->rfind("quillmeadow:", 0) != 0)) __builtin_trap();
    return 0;
}
