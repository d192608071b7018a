#include "core/ipv6.hpp"

#include "core/winsock_windows.hpp"

namespace quillmeadow::core {

bool ipv6_available() {
    if (!winsock_ready()) return false;
    const SOCKET s = ::WSASocketW(AF_INET6, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return ::WSAGetLastError() != WSAEAFNOSUPPORT;
    ::closesocket(s);
    return true;
}

}  // namespace quillmeadow::core
