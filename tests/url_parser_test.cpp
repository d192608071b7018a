/*
 * Holds deeplink::parse_url to what browsers do, in three ways: a fixed table of inputs with their
 * serialised form, a hand-picked list compared with Node, and generated strings compared with
 * Node. Both comparisons go through expect_as_node, which asks one shared oracle and matches the
 * href, or its absence, apart from the differences is_known_node_departure recognises. The fixed
 * table needs no Node, so it can also hold what the oracle cannot judge: a special scheme and
 * bytes that are not UTF-8.
 */
#include "deeplink/url_parser.hpp"
#include "url_oracle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

using namespace quillmeadow;

namespace {

// Built at the first question and shared by both comparisons, so Node starts once for the test
// process and not once for each input.
test_tools::NodeUrlOracle& node_url() {
    static test_tools::NodeUrlOracle oracle(NODE_EXECUTABLE);
    return oracle;
}

// Our parse of `input` against Node's, for a URL of a non-special scheme.
void expect_as_node(const std::string& input) {
    const auto expected = node_url().ask(input);
    // ASSERT leaves only this helper: the caller's loop goes on to its next input.
    ASSERT_FALSE(expected.special) << input;
    const auto parsed = deeplink::parse_url(input);
    // The exception applies only to an input we accept. One that we refuse always goes on to the
    // comparison with Node's answer.
    if (parsed && test_tools::is_known_node_departure(input, parsed->href, expected)) return;
    // Both sides are optional, so refusing together counts as agreement and a refusal on one side
    // alone fails.
    EXPECT_EQ(parsed ? std::optional(parsed->href) : std::nullopt, expected.href) << "input: " << input;
}

}  // namespace

// Some rows worked through: the last "@" ends the user info, so the one before it turns into %40.
// In the IPv6 host, 1.2 becomes 0x102 and 3.4 becomes 0x304. Port 00065535 loses its zeros, while
// 99999 is above 65535 and refused. "/a/../..//x" shrinks to the path "//x", which is written with
// "/." in front so that it does not read back as a host.
TEST(UrlParser, ReadsLinksAsBrowsersDo) {
    // What browsers hand over, with the serialisation they give it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"quillmeadow://search?q=caf\xc3\xa9", "quillmeadow://search?q=caf%C3%A9"},
        {"quillmeadow://search?q=caf\xc3\xa9%20x&tag=a b", "quillmeadow://search?q=caf%C3%A9%20x&tag=a%20b"},
        {" \tQuillMeadow://open/a/../b\n", "quillmeadow://open/b"},
        {"quillmeadow://open/\"{}`\\|^?\"'{}`#\"'<>`", "quillmeadow://open/%22%7B%7D%60\\|^?%22'{}`#%22'%3C%3E%60"},
        {"quillmeadow://open/%zz?%zz#%zz", "quillmeadow://open/%zz?%zz#%zz"},
        {"quillmeadow://open:99999/", std::nullopt},
        {"quillmeadow://open:00065535/", "quillmeadow://open:65535/"},
        {"quillmeadow://[::FFFF:1.2.3.4]:0/", "quillmeadow://[::ffff:102:304]:0/"},
        {"quillmeadow://a@b:c@Host/", "quillmeadow://a%40b:c@Host/"},
        {"quillmeadow:/a/../..//x", "quillmeadow:/.//x"},
        {"quillmeadow://h/..", "quillmeadow://h/"},
        {"quillmeadow://h//.w/.", "quillmeadow://h//.w/"},
        {"quillmeadow:note 7#top", "quillmeadow:note 7#top"},
        {"quillmeadow://bad host/", std::nullopt},
        {"quillmeadow\xff://x", std::nullopt},  // not UTF-8
        {"https://example.com/", std::nullopt},  // special: never one of our links
    };
    for (const auto& [input, href] : cases) {
        const auto parsed = deeplink::parse_url(input);
        EXPECT_EQ(parsed ? std::optional(parsed->href) : std::nullopt, href) << input;
    }
}

TEST(UrlParser, AgreesWithNodeOnTrickyInputs) {
    // No expected values stand here because Node supplies them. An input added to the list must be
    // UTF-8 and have no special scheme, or expect_as_node cannot judge it.
    const std::vector<std::string> inputs = {
        // scheme
        "QUILLMEADOW:x", "q+-.9:x", "9q:x", ":x", "quillmeadow", "", " ", "quill meadow:x", "a:",
        // authority: user info, host, port
        "quillmeadow://", "quillmeadow:///", "quillmeadow://@h/", "quillmeadow://u@/", "quillmeadow://u:@h/",
        "quillmeadow://:p@h/", "quillmeadow://u:p:q@h/", "quillmeadow://a@b@c/", "quillmeadow://\xc3\xa9@h/",
        "quillmeadow://u;=[]^|@h/", "quillmeadow://HoSt/", "quillmeadow://h%41%/", "quillmeadow://caf\xc3\xa9/",
        "quillmeadow://h\x01/", "quillmeadow://h\x7f/", "quillmeadow://h<x/", "quillmeadow://h^x/",
        "quillmeadow://h|x/", "quillmeadow://h]x/", "quillmeadow://h\\x/", "quillmeadow://h:/", "quillmeadow://h:0",
        "quillmeadow://h:65536/", "quillmeadow://h:1a/", "quillmeadow://h:+1/", "quillmeadow://:1/",
        "quillmeadow://h:0000000000000000000000080?x",
        // IPv6
        "quillmeadow://[::]/", "quillmeadow://[::1]/", "quillmeadow://[1:0:0:2::3:0]/", "quillmeadow://[1::]/",
        "quillmeadow://[0:0:1:0:0:1:0:0]/", "quillmeadow://[1:2:3:4:5:6:7:8]/", "quillmeadow://[1:2:3:4:5:6:7:8:9]/",
        "quillmeadow://[1:2:3:4:5:6:7]/", "quillmeadow://[::1::]/", "quillmeadow://[:1]/", "quillmeadow://[1:]/",
        "quillmeadow://[12345::]/", "quillmeadow://[::1.2.3.4]/", "quillmeadow://[::1.2.3]/",
        "quillmeadow://[::1.2.3.4.5]/", "quillmeadow://[::01.2.3.4]/", "quillmeadow://[::256.2.3.4]/",
        "quillmeadow://[1:2:3:4:5:6:1.2.3.4]/", "quillmeadow://[1:2:3:4:5:6:7:1.2.3.4]/", "quillmeadow://[::1]:8/",
        "quillmeadow://[::1/", "quillmeadow://[]/", "quillmeadow://[::1]x/", "quillmeadow://x[::1]/",
        "quillmeadow://[::1]]/", "quillmeadow://[::%31]/", "quillmeadow://[::1.]/", "quillmeadow://[::.1]/",
        // paths
        "quillmeadow:/", "quillmeadow://h", "quillmeadow://h/.", "quillmeadow://h/..", "quillmeadow://h/./",
        "quillmeadow://h/a/.", "quillmeadow://h/a/..", "quillmeadow://h/a/%2e", "quillmeadow://h/a/%2E%2e/b",
        "quillmeadow://h/a/.%2E?x", "quillmeadow://h/a/..#x", "quillmeadow://h/...", "quillmeadow://h//a//",
        "quillmeadow:/.//a", "quillmeadow:/..//a", "quillmeadow://h//.w/.", "quillmeadow://h//.w//x//.?q", "quillmeadow:/..", "quillmeadow:/../", "quillmeadow:/a/..//b", "quillmeadow://h/ a\xc3\xa9\xf0\x9f\x8e\x88",
        "quillmeadow:/\x00\x1f\x7f",
        // opaque paths, queries, fragments
        "quillmeadow:a b ?x", "quillmeadow:a b #x", "quillmeadow:\xc3\xa9\x01 ", "quillmeadow:?", "quillmeadow:#",
        "quillmeadow://h?a#b?c#d", "quillmeadow://h?\x01\x7f\xc2\x80'", "quillmeadow://h#\x00 \"<>`{}'",
        // the preprocessing
        "\x00\x1f quillmeadow://h/ \x1f", "quill\tmeadow://h/\na\rb", "quillmeadow://h/a\t?\nb#\rc",
        "quillmeadow://h/\xc2\xa0", "\xc2\xa0quillmeadow://h/",
    };
    for (const auto& input : inputs) expect_as_node(input);
}

TEST(UrlParser, AgreesWithNodeOnGeneratedLinks) {
    // Links put together from the pieces the parser treats specially.
    const std::vector<std::string> pieces = {
        "quillmeadow:", "QuillMeadow:", "//", "/", "/", "..", ".", "%2e", "%2E", "%", "%zz", "%41", "@", ":", "::",
        "[", "]", "1", "0", "65535", "99999", "1.2.3.4", "ffff", "?", "#", " ", "\t", "\n", "\r", "\x01", "\x7f",
        "\"", "'", "<", ">", "`", "{", "}", "\\", "^", "|", ";", "=", "a", "Z", "caf\xc3\xa9", "\xe4\xbe\x8b",
        "\xf0\x9f\x8e\x88", "\xc2\xa0", "\xcc\x81", std::string(1, '\0'),
    };
    // The fixed seed repeats the same links on each run with the same standard library, so a
    // failure can be reproduced. Another library may turn the engine's numbers into other picks.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), count(1, 10);
    int parsed = 0;
    for (int n = 0; n < 4000; ++n) {
        static const std::array<std::string, 4> starts = {"", "quillmeadow:", "quillmeadow://", "quillmeadow://h"};
        // n modulo 4 gives each start 1000 of the 4000 inputs. The three prefixes take the pieces
        // straight into the path, the authority or the end of a host, places that picks from the
        // pieces alone would seldom reach.
        std::string input = starts[static_cast<std::size_t>(n) % starts.size()];
        for (std::size_t k = count(random); k > 0; --k) input += pieces[pick(random)];
        // expect_as_node treats a special scheme as a failure, so such an input has to be dropped
        // before the call.
        if (node_url().ask(input).special) continue;
        expect_as_node(input);
        parsed += deeplink::parse_url(input).has_value();
        if (::testing::Test::HasFailure()) break;  // the first difference is the one to read
    }
    // After an early break the count is cut short, so a failure here can be a mere echo of the
    // difference reported above.
    EXPECT_GT(parsed, 1500);  // about half are links: not just failures on both sides
}
