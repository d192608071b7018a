#pragma once
// The server's port from run to run. What the page saves belongs to its
// origin, and so to the port: the port chosen on the first start is recorded
// in the app's data folder and tried first at every later start, so the page
// finds its data again. One instance at a time uses it: the one that holds
// the record's lock, for the life of its process; the others (and a start
// that finds the port taken) choose as usual, for that start only.

#include "core/held.hpp"
#include "core/result.hpp"
#include "supervisor/port_choice.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quillmeadow::supervisor {

class PreferredPort {
public:
    // Takes the lock in `dir` (created private if missing); nothing when
    // another instance holds it or the folder cannot be used.
    static std::optional<PreferredPort> claim(const std::filesystem::path& dir);

    PreferredPort(PreferredPort&& other) noexcept = default;
    PreferredPort& operator=(PreferredPort&&) = delete;

    struct Record {
        std::optional<std::uint16_t> port;
        bool replaceable = false;  // missing or damaged, not merely unreadable for now
        bool damaged = false;      // there, but no record of ours
    };
    // The recorded port, when the record holds one.
    Record read_record() const;
    // Replaces the record whole (a crash leaves the old one or the new one).
    Result<void> record(std::uint16_t port) const;

private:
    PreferredPort(std::filesystem::path dir, std::unique_ptr<core::Held> lock)
        : dir_(std::move(dir)), lock_(std::move(lock)) {}

    std::filesystem::path dir_;
    std::unique_ptr<core::Held> lock_;  // released when the record is let go
};

// The port for this start: the recorded one when all four bind tests pass,
// else the usual choice, which becomes the record when there was no good one.
// Without `preferred` (another instance has it) the usual choice alone.
Result<std::uint16_t> choose_server_port(const PreferredPort* preferred, const PortDraw& draw = random_draw);

}  // namespace quillmeadow::supervisor
