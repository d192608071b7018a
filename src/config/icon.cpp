#include "config/icon.hpp"

namespace quillmeadow::config {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kGround{0xff, 0xfb, 0xf6};
constexpr Rgb kEnvelope{0xf2, 0x7a, 0x1a};
constexpr Rgb kStripe{0xff, 0xa6, 0x4d};
constexpr Rgb kRope{0x6b, 0x4a, 0x2f};
constexpr Rgb kBasket{0x8b, 0x5a, 0x2b};

// Which colour the balloon has at pixel (x, y); coordinates in 1/2-pixel units
// so the shapes are centred on pixel centres.
constexpr Rgb pixel_colour(int x, int y) {
    const int cx = 2 * x + 1 - 32, cy = 2 * y + 1;
    // Envelope: a circle of radius 12 px centred at (16, 13), narrowing to a
    // point towards the basket.
    const int ey = cy - 26;
    if (cx * cx + ey * ey <= 24 * 24) return (cx > -8 && cx < 8) ? kStripe : kEnvelope;
    if (cy > 26 && cy <= 48) {
        const int half = 24 - (cy - 26) * 3 / 4;
        if (cx >= -half && cx <= half) return (cx > -6 && cx < 6) ? kStripe : kEnvelope;
    }
    // Ropes from the envelope's neck down to the basket.
    if (cy > 48 && cy <= 54 && (cx == -7 || cx == 7)) return kRope;
    // Basket.
    if (cy > 54 && cy <= 62 && cx >= -8 && cx <= 8) return kBasket;
    return kGround;
}

constexpr IconPixels draw_icon() {
    IconPixels px{};
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x) {
            const Rgb c = pixel_colour(x, y);
            const int i = (y * kIconSize + x) * 4;
            px[i] = c.r;
            px[i + 1] = c.g;
            px[i + 2] = c.b;
            px[i + 3] = 0xff;
        }
    return px;
}

constexpr IconPixels kIcon = draw_icon();

}  // namespace

const IconPixels& default_icon_rgba() { return kIcon; }

}  // namespace quillmeadow::config
