#pragma once
// An operating system error as the shell reports it: "<message> (os error N)",
// or, where a text says so, the message alone.

#include <boost/system/error_code.hpp>

#include <cstring>
#include <string>

namespace quillmeadow::core {

// The system's own words for an errno value, as they are: "No such file or directory".
inline std::string os_message(int err) { return std::strerror(err); }

// The same with its number, as most of the shell's errors give it.
inline std::string os_error_text(int err) { return os_message(err) + " (os error " + std::to_string(err) + ")"; }

// An error of the system's own category, worded by it: a socket's error is a
// WSA code on Windows, not an errno value.
inline std::string os_error_text(const boost::system::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace quillmeadow::core
