#include "config/app_context.hpp"
#include "deeplink/deep_link.hpp"
#include "fakes.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

using namespace quillmeadow;

TEST(DeepLink, TakesOnlyASingleLinkOfTheScheme) {
    const auto settings = config::build_app_context().config.deep_link;
    using Args = std::vector<std::string>;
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
        EXPECT_EQ(deeplink::startup_link(args, settings), expected) << (args.size() > 1 ? args[1] : "(none)");
}

TEST(DeepLink, ServiceAnswersNullWithoutALink) {
    // The test binary has no link argument.
    auto app = std::make_shared<fakes::FakeAppHandle>();
    const auto service = deeplink::deep_link_service();
    ASSERT_TRUE(service.setup(config::build_app_context(), *app));
    EXPECT_TRUE(app->recorded_events().empty());
    shell::CommandCall call;
    call.app = app;
    boost::json::value answer = "unset";
    call.reply = shell::Reply([&](bool, const boost::json::value& v) { answer = v; });
    service.commands.at("get_current")(call);
    EXPECT_TRUE(answer.is_null());

    auto state = app->values().find<deeplink::DeepLinkState>();
    state->links = std::vector<std::string>{"quillmeadow://x"};
    call.reply = shell::Reply([&](bool, const boost::json::value& v) { answer = v; });
    service.commands.at("get_current")(call);
    EXPECT_EQ(answer, boost::json::parse(R"(["quillmeadow://x"])"));
}
