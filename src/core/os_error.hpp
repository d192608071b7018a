#pragma once
// An operating system error as the shell reports it: "<message> (os error N)".

#include <cstring>
#include <string>

namespace quillmeadow::core {

inline std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace quillmeadow::core
