#pragma once
// The loopback wall, as content rules for the web engine: cookies belong to
// a host, not to a port, so any load of a page (or of any frame in it) to
// another program on this machine would hand it the app's cookies. The rules
// block every load to a loopback address, in every spelling the engine's URL
// parser leaves (it writes every host in its canonical form first), and let
// through only the origins given.

#include <string>
#include <string_view>
#include <vector>

namespace quillmeadow::shell::gtk {

// The rules as the engine's content-rule JSON: the blocks, then rules that
// lift them for each http(s) origin of `allowed` ("http://127.0.0.1:15327")
// and WebSockets to the same host and port; other origins are not loaded
// over the network and add nothing.
std::string loopback_rules(const std::vector<std::string>& allowed);

}  // namespace quillmeadow::shell::gtk
