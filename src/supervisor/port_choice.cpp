/*
 * Tests candidate ports by binding real sockets through bindable_port, with IPv6 skipped where the
 * system lacks it. A result describes the moment of the test; no socket is kept to reserve the
 * port.
 */
#include "supervisor/port_choice.hpp"

#include "core/ipv6.hpp"

#include <random>

namespace quillmeadow::supervisor {

std::uint16_t random_draw(std::uint16_t low, std::uint16_t high) {
    thread_local std::mt19937 engine{std::random_device{}()};
    // The distribution includes both ends, hence high - 1: a draw from 15000 to 25000 gives 24999
    // at most.
    return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(low, high - 1)(engine));
}

namespace {

// A system without IPv6 has no :: to collide on; without this every test on
// :: would fail and the app could never start there.
bool v6_free(bool v6, Proto proto, std::uint16_t p) { return !v6 || bindable_port(proto, Family::v6, p); }

bool udp_free(bool v6, std::uint16_t p) { return v6_free(v6, Proto::udp, p) && bindable_port(Proto::udp, Family::v4, p); }

bool free_on_both(bool v6, std::uint16_t p) {
    return v6_free(v6, Proto::tcp, p) && bindable_port(Proto::tcp, Family::v4, p) && udp_free(v6, p);
}

}  // namespace

// Port 0 is refused first, because binding it makes the system pick a free port.
bool port_free(std::uint16_t port) { return port != 0 && free_on_both(core::ipv6_available(), port); }

Result<std::uint16_t> choose_port(const PortDraw& draw) {
    const bool v6 = core::ipv6_available();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::uint16_t p = draw(15000, 25000);
        if (free_on_both(v6, p)) return p;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        // The assigned port has already passed a TCP bind, so the UDP tests remain.
        auto p = v6 ? bindable_port(Proto::tcp, Family::v6, 0) : std::nullopt;
        if (!p) p = bindable_port(Proto::tcp, Family::v4, 0);
        if (p && udp_free(v6, *p)) return *p;
    }
    return make_error("no free port available");
}

}  // namespace quillmeadow::supervisor
