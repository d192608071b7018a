#pragma once
// URLs parsed and serialised the way browsers do (the WHATWG URL Standard's
// basic URL parser without a base URL, and its serialiser), for URLs of
// non-special schemes: what links of the shell's own scheme can be. The
// percent-encode sets and the opaque path are those that Node's URL class
// (Node 20) applies; the Standard has since added "^" to the path set and
// writes a space before "?" or "#" in an opaque path as "%20".

#include <optional>
#include <string>
#include <string_view>

namespace quillmeadow::deeplink {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string href;    // the serialised URL
};

// Nothing when `input` does not parse, is not UTF-8, or has a special scheme
// (http, https, ws, wss, ftp, file), whose hosts this parser does not read.
std::optional<ParsedUrl> parse_url(std::string_view input);

}  // namespace quillmeadow::deeplink
