#pragma once
// The page data of origins used for one start only. The usual port's
// instance clears what instances at other ports left behind, unless a server
// serves on that port now; an instance at another port clears its own at exit.

#include <cstdint>
#include <filesystem>

namespace quillmeadow::supervisor {

// At a start at the usual port: the data of every other loopback origin in
// `web_data` whose port nobody uses now.
void remove_leftover_page_data(const std::filesystem::path& web_data, std::uint16_t usual_port);

// At the exit of an instance at a port for that start only.
void remove_own_page_data(const std::filesystem::path& web_data, std::uint16_t port);

}  // namespace quillmeadow::supervisor
