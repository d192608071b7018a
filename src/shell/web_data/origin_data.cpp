#include "shell/web_data/origin_data.hpp"

#include "core/port_number.hpp"

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmeadow::shell {

namespace {

namespace fs = std::filesystem;

// Entries looked at per folder.
constexpr std::size_t kMaxEntries = 1000;

// "http_127.0.0.1_" + port: how the engine names an origin's local storage
// file and IndexedDB folder.
constexpr std::string_view kOriginPrefix = "http_127.0.0.1_";
constexpr std::array<std::string_view, 4> kLocalStorageSuffixes{".localstorage", ".localstorage-wal",
                                                                ".localstorage-shm", ".localstorage-journal"};

fs::path local_storage(const fs::path& folder) { return folder / "localstorage"; }
fs::path indexed_db(const fs::path& folder) { return folder / "databases" / "indexeddb" / "v1"; }
fs::path origin_storage(const fs::path& folder) { return folder / "storage"; }

// The port in an engine name "http_127.0.0.1_<port><suffix>".
std::optional<std::uint16_t> port_in_name(std::string_view name, std::string_view suffix) {
    if (!name.starts_with(kOriginPrefix) || !name.ends_with(suffix)) return std::nullopt;
    name.remove_prefix(kOriginPrefix.size());
    name.remove_suffix(suffix.size());
    return core::parse_port_number(name);
}

std::optional<std::uint16_t> local_storage_port(std::string_view name) {
    for (auto suffix : kLocalStorageSuffixes)
        if (auto port = port_in_name(name, suffix)) return port;
    return std::nullopt;
}

// The origin file of an origin's storage folder starts with its top
// origin as the engine writes it: length-prefixed 8-bit strings for the
// scheme and the host, then whether a port follows and the port.
constexpr std::string_view kTopOriginHead{"\x04\0\0\0\x01http\x09\0\0\0\x01" "127.0.0.1\x01", 24};

std::optional<std::uint16_t> top_origin_port(const fs::path& origin_file) {
    std::ifstream in(origin_file, std::ios::binary);
    std::array<char, kTopOriginHead.size() + 2> head{};
    in.read(head.data(), head.size());
    if (static_cast<std::size_t>(in.gcount()) != head.size()) return std::nullopt;
    if (std::string_view(head.data(), kTopOriginHead.size()) != kTopOriginHead) return std::nullopt;
    const auto low = static_cast<unsigned char>(head[kTopOriginHead.size()]);
    const auto high = static_cast<unsigned char>(head[kTopOriginHead.size() + 1]);
    const auto port = static_cast<std::uint16_t>(low | (high << 8));
    if (port == 0) return std::nullopt;
    return port;
}

// Up to kMaxEntries entries of `dir`; none when it cannot be read.
std::vector<fs::directory_entry> entries_of(const fs::path& dir) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator() && entries.size() < kMaxEntries; it.increment(ec))
        entries.push_back(*it);
    return entries;
}

bool is_directory(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && !entry.is_symlink(ec);
}

}  // namespace

std::map<std::uint16_t, PageData> find_page_data(const fs::path& folder) {
    std::map<std::uint16_t, PageData> found;
    for (const auto& entry : entries_of(local_storage(folder)))
        if (auto port = local_storage_port(entry.path().filename().string()))
            found[*port].entries.push_back(entry.path());
    for (const auto& entry : entries_of(indexed_db(folder)))
        if (auto port = port_in_name(entry.path().filename().string(), ""))
            found[*port].entries.push_back(entry.path());
    for (const auto& top : entries_of(origin_storage(folder))) {
        if (!is_directory(top)) continue;  // the salt
        for (const auto& origin : entries_of(top.path())) {
            if (!is_directory(origin)) continue;
            if (auto port = top_origin_port(origin.path() / "origin")) {
                found[*port].entries.push_back(origin.path());
                found[*port].tops.insert(top.path());
            }
        }
    }
    return found;
}

Result<void> remove_page_data(const PageData& data) {
    std::string failures;
    for (const auto& path : data.entries) {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) failures += (failures.empty() ? "" : "; ") + path.string() + ": " + ec.message();
    }
    // A top origin's folder goes with the last origin in it.
    for (const auto& top : data.tops) {
        std::error_code ec;
        fs::remove(top, ec);  // refused while not empty
    }
    if (!failures.empty()) return make_error(failures);
    return {};
}

std::set<std::uint16_t> ports_with_page_data(const fs::path& folder) {
    std::set<std::uint16_t> ports;
    for (const auto& [port, data] : find_page_data(folder)) ports.insert(port);
    return ports;
}

Result<void> remove_page_data(const fs::path& folder, std::uint16_t port) {
    auto found = find_page_data(folder);
    if (auto it = found.find(port); it != found.end()) return remove_page_data(it->second);
    return {};
}

}  // namespace quillmeadow::shell
