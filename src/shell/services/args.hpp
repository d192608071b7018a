#pragma once
// Reading named arguments of service commands; a bad argument rejects the call.

#include "shell/command_call.hpp"

#include <boost/json.hpp>

#include <optional>
#include <string>

namespace quillmeadow::shell {

// Rejects the call with "invalid args `<key>` for command `<command>`: <detail>",
// the one text for a page argument that cannot be decoded.
void reject_invalid_arg(CommandCall& call, const std::string& key, const std::string& detail);

// The argument under `key`, or nothing (and the call rejected with a clear text).
const boost::json::value* require_arg(CommandCall& call, const char* key);
std::optional<std::string> string_arg(CommandCall& call, const char* key);
std::optional<double> number_arg(CommandCall& call, const char* key);
std::optional<bool> bool_arg(CommandCall& call, const char* key);
// A number in [min, max], its fraction dropped; anything else (NaN, infinity,
// out of range) rejects the call, so no page value is ever cast out of range.
std::optional<int> int_arg(CommandCall& call, const char* key, int min, int max);

}  // namespace quillmeadow::shell
