#pragma once
// What pages of one loopback origin, http://127.0.0.1:<port>, stored in the
// engine's data folder: their local storage, IndexedDB and the origin's
// storage folder (cache storage, service workers). An instance whose server
// ran at a port for that start only leaves such data at an origin no later
// start will show, so it is removed. Cookies belong to the host and stay.

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace quillmeadow::shell {

// Where one origin's pages keep data: the engine's files and folders for it,
// and the folders of the top origins they sit in, which go once empty.
struct PageData {
    std::vector<std::filesystem::path> entries;
    std::set<std::filesystem::path> tops;
};

// The data of each loopback origin in `folder`, by port (only so many
// entries are looked at, should the folder have grown without end).
std::map<std::uint16_t, PageData> find_page_data(const std::filesystem::path& folder);

// Removes what `data` names.
Result<void> remove_page_data(const PageData& data);

// The loopback ports whose origins have data in `folder`.
std::set<std::uint16_t> ports_with_page_data(const std::filesystem::path& folder);

// Removes the data of http://127.0.0.1:<port> from `folder`; nothing else.
Result<void> remove_page_data(const std::filesystem::path& folder, std::uint16_t port);

}  // namespace quillmeadow::shell
