// A child's output bytes and a path's bytes: the log text is always valid
// UTF-8, carries no trailing white space, and the quoted form stays quoted.
#include "fuzz_support.hpp"
#include "supervisor/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string line = quillmeadow::supervisor::decode_line(bytes);
    if (!quillmeadow::fuzz::valid_utf8(line)) __builtin_trap();
    if (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r' || line.back() == '\t'))
        __builtin_trap();
    const std::string quoted = quillmeadow::supervisor::quoted_path(bytes);
    if (!quillmeadow::fuzz::valid_utf8(quoted) || quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        __builtin_trap();
    for (char c : quoted)
        if (c == '\n' || c == '\r' || c == '\0') __builtin_trap();
    return 0;
}
