#include "supervisor/preferred_port.hpp"

#include "core/port_number.hpp"
#include "supervisor/preferred_port_io.hpp"

#include <string>

namespace quillmeadow::supervisor {

namespace {

namespace io = port_record_io;

constexpr const char* kRecord = "server-port";
constexpr const char* kLock = "server-port.lock";
// "65535\n" and a little room: anything longer is not a record of ours.
constexpr std::size_t kRecordMax = 16;

std::optional<std::uint16_t> parse_record(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    return core::parse_port_number(text);
}

}  // namespace

std::optional<PreferredPort> PreferredPort::claim(const std::filesystem::path& dir) {
    auto lock = io::take_lock(dir, dir / kLock);
    if (!lock) return std::nullopt;
    return PreferredPort(dir, std::move(lock));
}

PreferredPort::Record PreferredPort::read_record() const {
    // One byte past the longest record tells a longer file from one.
    const auto contents = io::read_file(dir_ / kRecord, kRecordMax + 1);
    // Without bytes, a missing file is replaceable but not damaged; one that is there yet
    // replaceable counts as both.
    if (!contents.bytes) return {std::nullopt, contents.replaceable, contents.replaceable && !contents.missing};
    auto port = contents.bytes->size() > kRecordMax ? std::nullopt : parse_record(*contents.bytes);
    return {port, !port, !port};
}

Result<void> PreferredPort::record(std::uint16_t port) const {
    return io::replace_file(dir_ / kRecord, dir_ / (std::string(kRecord) + ".new"), std::to_string(port) + "\n");
}

}  // namespace quillmeadow::supervisor
