#pragma once
// An operating system error as the shell reports it: "<message> (os error N)".

#include <boost/system/error_code.hpp>

#include <cstring>
#include <string>

namespace quillmeadow::core {

inline std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// An error of the system's own category, worded by it: a socket's error is a
// WSA code on Windows, not an errno value.
inline std::string os_error_text(const boost::system::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace quillmeadow::core
