#pragma once
// What pages of one loopback origin, http://127.0.0.1:<port>, stored in the
// engine's data folder: their local storage, IndexedDB and the origin's
// storage folder (cache storage, service workers). An instance whose server
// ran at a port for that start only leaves such data at an origin no later
// start will show, so it is removed. Cookies belong to the host and stay.

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <set>

namespace quillmeadow::shell {

// The loopback ports whose origins have data in `folder` (only so many
// entries are looked at, should the folder have grown without end).
std::set<std::uint16_t> ports_with_page_data(const std::filesystem::path& folder);

// Removes the data of http://127.0.0.1:<port> from `folder`; nothing else.
Result<void> remove_page_data(const std::filesystem::path& folder, std::uint16_t port);

}  // namespace quillmeadow::shell
