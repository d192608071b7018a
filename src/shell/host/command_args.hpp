#pragma once
// Reading named arguments of a command call (the services' and the shell's
// native commands'); a bad argument rejects the call.

#include "shell/host/command_call.hpp"

#include <boost/json.hpp>

#include <optional>
#include <string>

namespace quillmeadow::shell {

// Rejects the call with "invalid args `<key>` for command `<command>`: <detail>",
// the one text for a page argument that cannot be decoded.
void reject_invalid_arg(CommandCall& call, const std::string& key, const std::string& detail);

// How an argument failure reads: a service's names what was expected; the
// shell's native commands' also name the command and the value that came.
enum class ArgTexts { service, native };

// The argument under `key`, or nothing (and the call rejected with a clear text).
const boost::json::value* require_arg(CommandCall& call, const char* key, ArgTexts texts = ArgTexts::service);
std::optional<std::string> string_arg(CommandCall& call, const char* key);
std::optional<double> number_arg(CommandCall& call, const char* key);
std::optional<bool> bool_arg(CommandCall& call, const char* key, ArgTexts texts = ArgTexts::service);
// A number in [min, max], its fraction dropped; anything else (NaN, infinity,
// out of range) rejects the call, so no page value is ever cast out of range.
std::optional<int> int_arg(CommandCall& call, const char* key, int min, int max);

// How a JSON value that was sent is named in a native command's type-mismatch text.
std::string describe_json(const boost::json::value& value);

}  // namespace quillmeadow::shell
