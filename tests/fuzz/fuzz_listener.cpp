// Raw bytes from a socket to the OAuth loopback listener: it never crashes,
// and whatever it answers is the closing page.
#include "commands/oauth_listener.hpp"
#include "fuzz_support.hpp"
#include "../fakes.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto app = std::make_shared<quillmeadow::fakes::FakeAppHandle>();
    auto port = quillmeadow::commands::start_oauth_listener(app, {std::chrono::milliseconds(200)});
    if (!port) __builtin_trap();
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), *port}, ec);
    if (ec) __builtin_trap();
    asio::write(socket, asio::buffer(data, size), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::string reply;
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    if (!reply.empty() && reply.find(std::string(quillmeadow::commands::kClosingPage)) == std::string::npos)
        __builtin_trap();
    return 0;
}
