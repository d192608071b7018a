/*
 * Parses an absolute URL of a non-special scheme and writes it back in normal form. The text is
 * first decoded to code points and trimmed, then a state machine walks it one code point at a time
 * and fills a Url, whose parts are percent-encoded as they are read. States step the position back
 * when a character has to be read again by the next state. Bracketed hosts go through an IPv6
 * parser and serialiser. Any failure gives nothing, never a partial URL.
 */
#include "deeplink/url_parser.hpp"

#include "core/utf8.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace quillmeadow::deeplink {

namespace {

// The percent-encode sets, each a superset of the one before.
bool in_c0_control_set(char32_t c) { return c <= 0x1F || c > 0x7E; }
bool in_fragment_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// A backtick stays as written in a query, although a fragment encodes it.
bool in_query_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_path_set(char32_t c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(char32_t c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
           c == '|';
}

// Code points outside the set are written as one byte, which works because every set holds
// everything above 0x7E. '%' is in no set, so escapes already in the input stay unchanged. U+00E9
// becomes C3 A9 in UTF-8 and is written %C3%A9.
void percent_encode(std::string& out, char32_t c, bool (*in_set)(char32_t)) {
    if (!in_set(c)) {
        out += static_cast<char>(c);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    core::append_utf8(bytes, c);
    for (const unsigned char b : bytes) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
// Gives -1 for anything that is not a hex digit, so callers can use the sign as the test.
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    c = ascii_lower(c);
    return c >= 'a' && c <= 'f' ? static_cast<int>(c - 'a' + 10) : -1;
}

bool is_special(std::string_view scheme) {
    for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"})
        if (scheme == s) return true;
    return false;
}

// '%' is not listed, so a host may carry percent escapes; they are kept and not decoded.
bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|': return true;
        default: return false;
    }
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the text between the brackets into eight 16-bit pieces. `piece` is the index of the next
// piece to fill and `compress` the index just after the zero that "::" stands for.
std::optional<Ipv6> parse_ipv6(std::u32string_view in) {
    Ipv6 address{};
    std::size_t piece = 0, p = 0;
    std::optional<std::size_t> compress;
    // Past the end this gives a value that matches no character test, so looking ahead needs no
    // bounds check.
    const auto at = [&](std::size_t k) -> char32_t { return k < in.size() ? in[k] : 0xFFFFFFFF; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // The "::" takes up one zero piece at once, so it stands for at least one piece.
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" would leave the length of both gaps undecided.
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        // At most four digits are taken; a fifth is neither ':' nor the end and is refused below.
        while (length < 4 && hex_value(at(p)) >= 0) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            // The digits were read as hex but belong to a decimal number, so they are read again
            // from their start.
            p -= length;
            // Four decimal bytes fill two pieces, so at least two have to be free.
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < in.size()) {
                std::optional<unsigned> number;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_ascii_digit(at(p))) return std::nullopt;
                while (is_ascii_digit(at(p))) {
                    const unsigned digit = at(p) - '0';
                    // A number may be 0 but may not begin with 0: in "01" the second digit finds
                    // the value 0 and fails.
                    if (!number) number = digit;
                    else if (*number == 0) return std::nullopt;
                    else number = *number * 10 + digit;
                    if (*number > 255) return std::nullopt;
                    ++p;
                }
                // Two bytes share a piece, high one first: 192.168 gives 192 * 256 + 168 = 0xC0A8.
                // The index moves on after the second and the fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the very end has no piece after it and fails.
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "::1"
        // compress is 1 and piece is 2, so one swap exchanges piece 1 with piece 7 and the result
        // is seven zeros and a 1.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces is written "::".
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
    // keeps the first of two equal runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && address[i + run] == 0) ++run;
        if (run > best) {
            best = run;
            compress = i;
        }
        i += run ? run : 1;
    }
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        // Skips the rest of the run that the "::" already stands for.
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // After an earlier piece its own ':' is already written, so one more completes the
            // pair: 2001:db8:0:0:0:0:0:1 gives "2001:db8:" then ":" then "1".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (address[i] >> shift) & 0xF;
            // Leading zeros are dropped but the last digit is kept, so a zero piece prints as "0".
            if (leading && digit == 0 && shift > 0) continue;
            leading = false;
            out += kHex[digit];
        }
        if (i != 7) out += ':';
    }
    return out;
}

// The host of a URL of a non-special scheme: an IPv6 address in brackets, or
// an opaque host.
std::optional<std::string> parse_host(std::u32string_view in) {
    if (!in.empty() && in.front() == '[') {
        // A lone "[" also fails here, so the substr below has at least two characters to work on.
        if (in.back() != ']') return std::nullopt;
        const auto address = parse_ipv6(in.substr(1, in.size() - 2));
        if (!address) return std::nullopt;
        return "[" + serialize_ipv6(*address) + "]";
    }
    std::string host;
    for (const char32_t c : in) {
        if (is_forbidden_host_code_point(c)) return std::nullopt;
        percent_encode(host, c, in_c0_control_set);
    }
    // An empty input gives an empty host, which is a success and differs from no host. Letter case
    // is kept.
    return host;
}

// Only `a` is lower-cased, so `b` has to be in lower case already.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) return false;
    return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_nocase(s, "%2e"); }
// The escaped spellings count as dots as well, so "%2E." climbs one folder just as ".." does.
bool is_double_dot(std::string_view s) {
    for (std::string_view form : {"..", ".%2e", "%2e.", "%2e%2e"})
        if (equals_ascii_nocase(s, form)) return true;
    return false;
}

// The parts of a URL, already encoded. An empty optional means the part was absent, while an empty
// string means it was present but empty, so "x:a?" keeps its '?'. When opaque_path is set, path is
// not used.
struct Url {
    std::string scheme, username, password;
    std::optional<std::string> host;
    std::optional<std::uint32_t> port;
    std::vector<std::string> path;
    std::optional<std::string> opaque_path;
    std::optional<std::string> query, fragment;

    std::string serialize() const {
        std::string out = scheme + ":";
        if (host) {
            out += "//";
            // The '@' is written only when there is a name or a password, so empty credentials
            // disappear.
            if (!username.empty() || !password.empty()) {
                out += username;
                if (!password.empty()) out += ":" + password;
                out += "@";
            }
            out += *host;
            if (port) out += ":" + std::to_string(*port);
        } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
            out += "/.";  // keeps "//" at the path's start from reading as a host
        }
        if (opaque_path) out += *opaque_path;
        else
            for (const auto& segment : path) out += "/" + segment;
        if (query) out += "?" + *query;
        if (fragment) out += "#" + *fragment;
        return out;
    }
};

enum class State { SchemeStart, Scheme, PathOrAuthority, Authority, Host, Port, PathStart, Path, OpaquePath, Query, Fragment };

// The input as code points, without its leading and trailing C0 controls and
// spaces and without any tab or newline.
std::optional<std::u32string> preprocess(std::string_view raw) {
    // Decoding first lets the parser's position count code points and not bytes. One invalid UTF-8
    // sequence rejects the whole text.
    std::u32string all;
    for (std::size_t i = 0; i < raw.size();) {
        const char32_t c = core::next_code_point(raw, i);
        if (c == core::kInvalidUtf8) return std::nullopt;
        all += c;
    }
    std::size_t begin = 0, end = all.size();
    while (begin < end && all[begin] <= 0x20) ++begin;
    while (end > begin && all[end - 1] <= 0x20) --end;
    std::u32string input;
    input.reserve(end - begin);
    // Tabs and newlines are dropped inside the text too, so a scheme broken by a tab is joined
    // again.
    for (std::size_t i = begin; i < end; ++i)
        if (all[i] != '\t' && all[i] != '\n' && all[i] != '\r') input += all[i];
    return input;
}

}  // namespace

// Runs the state machine over the prepared text and one step past its end, where each state closes
// the part it was reading.
std::optional<ParsedUrl> parse_url(std::string_view raw) {
    const auto prepared = preprocess(raw);
    if (!prepared) return std::nullopt;
    const std::u32string& input = *prepared;
    const auto size = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    State state = State::SchemeStart;
    std::u32string buffer;      // the scheme, authority or host being read
    std::string segment;        // the path segment being read, encoded
    std::uint32_t port = 0;
    bool port_digits = false, at_sign_seen = false, inside_brackets = false, password_token_seen = false;

    // '?' starts the query and '#' the fragment wherever a path may end.
    const auto began_query_or_fragment = [&](char32_t k) {
        if (k == '?') {
            url.query.emplace();
            state = State::Query;
        } else if (k == '#') {
            url.fragment.emplace();
            state = State::Fragment;
        } else {
            return false;
        }
        return true;
    };

    for (std::ptrdiff_t p = 0;; ++p) {
        const bool eof = p >= size;
        // The end also reads as 0, and a NUL can occur within the text, so states test `eof` and
        // not `c`.
        const char32_t c = eof ? 0 : input[static_cast<std::size_t>(p)];
        switch (state) {
            case State::SchemeStart:
                if (eof || !is_ascii_alpha(c)) return std::nullopt;
                buffer += ascii_lower(c);
                state = State::Scheme;
                break;
            case State::Scheme:
                if (!eof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer += ascii_lower(c);
                } else if (!eof && c == ':') {
                    for (const char32_t k : buffer) url.scheme += static_cast<char>(k);
                    buffer.clear();
                    // What follows has no default ports and no special host rules, so URLs of the
                    // special schemes are refused here.
                    if (is_special(url.scheme)) return std::nullopt;
                    if (p + 1 < size && input[static_cast<std::size_t>(p + 1)] == '/') {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        url.opaque_path.emplace();
                        state = State::OpaquePath;
                    }
                } else {
                    return std::nullopt;  // no scheme, and no base URL to read it against
                }
                break;
            case State::PathOrAuthority:
                if (!eof && c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    // The character after the single slash already belongs to the path, so it is
                    // read again there.
                    --p;
                }
                break;
            case State::Authority:
                if (!eof && c == '@') {
                    // An earlier '@' turns out to be part of the credentials: "a@b@h" gives the
                    // user name "a%40b" and the host "h".
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (const char32_t k : buffer) {
                        // The first colon alone divides name from password; later ones are
                        // encoded, so "u:p:q@" has the password "p%3Aq".
                        if (k == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode(password_token_seen ? url.password : url.username, k, in_userinfo_set);
                    }
                    buffer.clear();
                } else if (eof || c == '/' || c == '?' || c == '#') {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    // Read what followed the last '@' again, as the host.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += c;
                }
                break;
            case State::Host:
                // Colons within brackets belong to an IPv6 address and do not start a port.
                if (!eof && c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    url.host = parse_host(buffer);
                    if (!url.host) return std::nullopt;
                    buffer.clear();
                    state = State::Port;
                } else if (eof || c == '/' || c == '?' || c == '#') {
                    // The delimiter is left for the path state, which has to see whether it is
                    // '/', '?' or '#'.
                    --p;
                    url.host = parse_host(buffer);
                    if (!url.host) return std::nullopt;
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;
            case State::Port:
                if (!eof && is_ascii_digit(c)) {
                    // Leading zeros are allowed; anything past 65535 fails.
                    port = std::min<std::uint32_t>(port * 10 + (c - '0'), 65536);
                    port_digits = true;
                } else if (eof || c == '/' || c == '?' || c == '#') {
                    if (port_digits) {
                        if (port > 65535) return std::nullopt;
                        url.port = port;
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;
            case State::PathStart:
                if (eof || began_query_or_fragment(c)) break;
                state = State::Path;
                if (c != '/') --p;
                break;
            case State::Path:
                if (eof || c == '/' || c == '?' || c == '#') {
                    const bool slash = !eof && c == '/';
                    // Dot segments are resolved as each segment ends; ".." at the root removes
                    // nothing. When one comes last, an empty segment keeps the trailing slash:
                    // "/a/b/.." becomes "/a/".
                    if (is_double_dot(segment)) {
                        if (!url.path.empty()) url.path.pop_back();
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(segment)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        url.path.push_back(segment);
                    }
                    segment.clear();
                    // On '/' this changes nothing and the next segment begins in the same state.
                    if (!eof) began_query_or_fragment(c);
                } else {
                    percent_encode(segment, c, in_path_set);
                }
                break;
            case State::OpaquePath:
                if (eof || began_query_or_fragment(c)) break;
                // This smallest set leaves inner spaces and quotes as they are.
                percent_encode(*url.opaque_path, c, in_c0_control_set);
                break;
            case State::Query:
                if (eof) break;
                // A further '?' is ordinary query text; '#' alone ends the query.
                if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else {
                    percent_encode(*url.query, c, in_query_set);
                }
                break;
            case State::Fragment:
                if (!eof) percent_encode(*url.fragment, c, in_fragment_set);
                break;
        }
        if (p >= size) break;
    }
    return ParsedUrl{url.scheme, url.serialize()};
}

}  // namespace quillmeadow::deeplink
