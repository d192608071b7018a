/*
 * Covers how a deep link given on the command line reaches the app. The first test checks which
 * argument lists yield a link and in what form; the second runs the service built from such
 * arguments, first its setup and then its get_current command, whose answer is null or an array
 * holding the link.
 */
#include "config/app_context.hpp"
#include "deeplink/deep_link.hpp"
#include "fakes.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

using namespace quillmeadow;

TEST(DeepLink, TakesOnlyASingleLinkOfTheScheme) {
    const auto schemes = config::build_app_context().config.deep_link_schemes;
    using Args = std::vector<std::string>;
    // A link counts only as the sole argument after the program name. The scheme matches in any
    // letter case and comes back in lower case, with the rest unchanged: "QuillMeadow:note/7#top"
    // gives "quillmeadow:note/7#top". It must match whole and be followed by a colon, though "//"
    // is optional, and a space in the host is refused.
    const std::vector<std::pair<Args, std::optional<std::string>>> cases = {
        {{"prog"}, std::nullopt},
        {{"prog", "quillmeadow://open/item?id=1"}, "quillmeadow://open/item?id=1"},
        {{"prog", "QUILLMEADOW://open"}, "quillmeadow://open"},
        {{"prog", "QuillMeadow:note/7#top"}, "quillmeadow:note/7#top"},
        {{"prog", "quillmeadow://open/item?id=1", "second"}, std::nullopt},
        {{"prog", "https://example.com/"}, std::nullopt},
        {{"prog", "/home/user/file.txt"}, std::nullopt},
        {{"prog", "quillmeadow"}, std::nullopt},
        {{"prog", ""}, std::nullopt},
        {{"prog", "quillmeadowx://open"}, std::nullopt},
        {{"prog", "quillmeadow://bad host/"}, std::nullopt},
    };
    for (const auto& [args, expected] : cases)
        EXPECT_EQ(deeplink::startup_link(args, schemes), expected) << (args.size() > 1 ? args[1] : "(none)");
}

TEST(DeepLink, ServiceAnswersTheStartUpLinkOrNull) {
    using Args = std::vector<std::string>;
    const std::vector<std::pair<Args, const char*>> cases = {
        {{"prog"}, "null"},
        {{"prog", "QuillMeadow://open/item?id=1"}, R"(["quillmeadow://open/item?id=1"])"},
    };
    for (const auto& [args, expected] : cases) {
        // A fresh app for each case keeps the event count below from including earlier cases.
        auto app = std::make_shared<fakes::FakeAppHandle>();
        const auto service = deeplink::deep_link_service(args);
        ASSERT_TRUE(service.setup(config::build_app_context(), *app));
        // The link is also sent as an event, before any page listens.
        EXPECT_EQ(app->recorded_events().size(), args.size() - 1);
        shell::CommandCall call;
        call.app = app;
        // A start value that is neither null nor an array, so a command that never replies cannot
        // pass for one that answers null.
        boost::json::value answer = "unset";
        // The reply writes to a local variable that is compared right after the call, so the
        // command has to answer before it returns.
        call.reply = shell::Reply([&](bool, const boost::json::value& v) { answer = v; });
        service.commands.at("get_current")(call);
        EXPECT_EQ(answer, boost::json::parse(expected)) << args.size();
    }
}
