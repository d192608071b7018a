// The port choice's bind tests on Winsock.
#include "supervisor/port_choice.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

using namespace quillmeadow::supervisor;
namespace asio = boost::asio;

TEST(WindowsPortChoice, AServerOnLoopbackMakesItsPortBusyForTheWildcardTest) {
    asio::io_context io;
    // A plain listener on 127.0.0.1 only, as the app's server listens: without
    // exclusive use, a wildcard bind beside it would succeed on Windows.
    asio::ip::tcp::acceptor server(io, {asio::ip::address_v4::loopback(), 0});
    const auto busy = server.local_endpoint().port();
    EXPECT_FALSE(bindable_port(Proto::tcp, Family::v4, busy));
    EXPECT_FALSE(port_free(busy));
    asio::ip::udp::socket datagrams(io, {asio::ip::address_v4::any(), 0});
    EXPECT_FALSE(port_free(datagrams.local_endpoint().port()));
}

TEST(WindowsPortChoice, AChosenPortIsFreeOnEveryTest) {
    const auto port = choose_port();
    ASSERT_TRUE(port) << port.error().display();
    EXPECT_GE(*port, 1u);
    EXPECT_TRUE(port_free(*port));
    const auto assigned = bindable_port(Proto::tcp, Family::v4, 0);
    ASSERT_TRUE(assigned);
    EXPECT_NE(*assigned, 0u);
}
