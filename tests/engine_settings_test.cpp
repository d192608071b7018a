// The GTK backend's choices about the engine that need no display: how it
// draws, and the languages it is given.
#include "shell/gtk/rendering_mode.hpp"
#include "shell/gtk/spelling_languages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace quillmeadow;

TEST(Rendering, CompositesOnlyWhereAGpuDrawsIt) {
    using shell::gtk::Rendering;
    // A forced mode outranks the GPU check: "accelerated" holds without a render node and
    // "software" holds with one. An unknown word such as "bogus" is no error and leaves the choice
    // to the render node.
    const std::vector<std::pair<shell::gtk::RenderingFacts, Rendering>> cases = {
        {{"", false, false}, Rendering::software},
        {{"", true, false}, Rendering::accelerated},
        {{"", true, true}, Rendering::software},  // llvmpipe asked for, GPU or not
        {{"accelerated", false, false}, Rendering::accelerated},
        {{"software", true, false}, Rendering::software},
        {{"bogus", true, false}, Rendering::accelerated},
    };
    // The third fact is not printed, so the second and third rows fail with the same text and
    // differ only in the expected value.
    for (const auto& [facts, expected] : cases)
        EXPECT_EQ(shell::gtk::choose_rendering(facts), expected) << facts.forced << facts.gpu_render_node;
}

TEST(SpellingLanguages, ThePlainLanguageNamesOfTheLocaleOnceEach) {
    using List = std::vector<std::string>;
    EXPECT_EQ(shell::gtk::spelling_languages({"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"}), (List{"de_AT", "de"}));
    // A repeated name keeps its first place, so "sr" stays ahead of "en_GB".
    EXPECT_EQ(shell::gtk::spelling_languages({"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "en_GB", "sr", "C"}),
              (List{"sr_RS", "sr", "en_GB"}));
    EXPECT_EQ(shell::gtk::spelling_languages({"C", "POSIX"}), List{});
    // A malformed or overlong name is dropped whole, not trimmed: "en_US;rm -rf" does not leave
    // "en_US" behind.
    EXPECT_EQ(shell::gtk::spelling_languages({"en_US;rm -rf", "../../x", std::string(40, 'a'), "en"}), List{"en"});
}

TEST(WebLanguages, TheUsersLanguagesInOrderInTheWebsForm) {
    using List = std::vector<std::string>;
    const struct {
        List locale_names;
        // Never empty, unlike the spelling list: "en-US" stands in when no usable name is left,
        // but is not added after "de".
        List expected;
    } cases[] = {
        {{"fr", "de", "C"}, {"fr", "de"}},  // LANGUAGE=fr:de, whatever LANG says
        {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
        {{"pt_BR", "pt", "en_GB", "en", "C"}, {"pt-BR", "pt", "en-GB", "en"}},
        {{"C"}, {"en-US"}},
        {{"POSIX", "C"}, {"en-US"}},
        {{}, {"en-US"}},
        {{"x;y", "de"}, {"de"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::gtk::web_languages(c.locale_names), c.expected) << c.locale_names.size();
}
