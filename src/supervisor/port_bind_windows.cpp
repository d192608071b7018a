// The bind tests on Winsock. Each socket asks for exclusive use of its
// address: without it Windows lets the unspecified address bind beside a
// server on 127.0.0.1 at the same port, and the test would find a busy port free.
#include "supervisor/port_choice.hpp"

#include "core/winsock_windows.hpp"
#include "supervisor/any_address.hpp"

namespace quillmeadow::supervisor {

std::optional<std::uint16_t> bindable_port(Proto proto, Family family, std::uint16_t port) {
    if (!core::winsock_ready()) return std::nullopt;
    const int domain = family == Family::v6 ? AF_INET6 : AF_INET;
    const SOCKET s = ::WSASocketW(domain, proto == Proto::tcp ? SOCK_STREAM : SOCK_DGRAM,
                                  proto == Proto::tcp ? IPPROTO_TCP : IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::nullopt;
    const BOOL one = TRUE;
    auto addr = any_address(family, port);
    int len = static_cast<int>(addr.size());
    std::optional<std::uint16_t> bound;
    if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) == 0 &&
        ::bind(s, addr.data(), len) == 0 && (proto == Proto::udp || ::listen(s, 128) == 0) &&
        ::getsockname(s, addr.data(), &len) == 0) {
        addr.resize(static_cast<std::size_t>(len));
        bound = addr.port();
    }
    ::closesocket(s);
    return bound;
}

}  // namespace quillmeadow::supervisor
