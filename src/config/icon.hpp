#pragma once
// The default window icon: 32x32 RGBA, rows top to bottom.

#include <array>
#include <cstdint>

namespace quillmeadow::config {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

const IconPixels& default_icon_rgba();

}  // namespace quillmeadow::config
