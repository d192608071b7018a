/*
 * Checks how a suggested download name becomes a plain file name within a byte limit. With a limit
 * of 255, the 7 bytes of " (1000)" are held back, leaving 248 for the name.
 */
#include "shell/gtk/desktop/downloads.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using quillmeadow::shell::gtk::fitting_name;

TEST(Downloads, NamesArePlainAndFitTheFolderWithRoomForANumber) {
    const std::string long_stem(300, 'n');
    // "é" is two bytes: a cut that would split one keeps it whole or drops it.
    std::string accents;
    // Makes 300 bytes. Beside ".md" there is room for 245, an odd number that would split a
    // character, so the expected stem is 244 bytes, or 122 characters.
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    const struct {
        const char* name;
        std::optional<std::string> suggested;
        std::string expected;
    } cases[] = {
        {"plain", "note.md", "note.md"},
        {"none", std::nullopt, "download"},
        {"only dots", "...", "download"},
        {"folders and controls", "../a/b\\c\x01.txt", "_a_b_c_.txt"},
        {"hidden", ".bashrc", "bashrc"},
        {"too long: cut, extension kept", long_stem + ".md", std::string(245, 'n') + ".md"},
        {"too long: a long extension is part of the name", long_stem + "." + std::string(40, 'e'),
         std::string(248, 'n')},
        {"too long: cut at a character boundary", accents + ".md", accents.substr(0, 244) + ".md"},
        {"exactly the room left", std::string(248, 'x'), std::string(248, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing suggestion is passed as a null pointer and yields "download", as does a name
        // with nothing left after its leading dots are dropped.
        const auto name = fitting_name(c.suggested ? c.suggested->c_str() : nullptr, 255);
        EXPECT_EQ(name, c.expected);
        EXPECT_LE(name.size() + std::string(" (1000)").size(), 255u);
    }
}
