#pragma once
// Winsock, started once per process and never stopped. Windows only.

#include <winsock2.h>
#include <ws2tcpip.h>

namespace quillmeadow::core {

inline bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace quillmeadow::core
