#pragma once
// A TCP port written in decimal as the shell writes one: digits only, no
// leading zero, 1 to 65535.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmeadow::core {

inline std::optional<std::uint16_t> parse_port_number(std::string_view digits) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty() || digits[0] == '0' ||
        value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace quillmeadow::core
