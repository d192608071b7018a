#pragma once
// Reading named arguments of service commands; a bad argument rejects the call.

#include "shell/command_call.hpp"

#include <boost/json.hpp>

#include <optional>
#include <string>

namespace quillmeadow::shell {

// The argument under `key`, or nothing (and the call rejected with a clear text).
const boost::json::value* require_arg(CommandCall& call, const char* key);
std::optional<std::string> string_arg(CommandCall& call, const char* key);
std::optional<double> number_arg(CommandCall& call, const char* key);
std::optional<bool> bool_arg(CommandCall& call, const char* key);

}  // namespace quillmeadow::shell
