#pragma once

#include "supervisor/child_process.hpp"

#include <chrono>
#include <mutex>
#include <optional>

namespace quillmeadow::supervisor {

// How long the server may take to finish after being asked to end at exit.
inline constexpr std::chrono::milliseconds kExitGrace{2000};

// The application-wide slot for the Node child's handle: filled by the
// supervisor task, emptied at exit when the child is ended.
struct ServerChildSlot {
    std::mutex mutex;
    std::optional<ChildHandle> child;
    std::chrono::milliseconds exit_grace = kExitGrace;
};

}  // namespace quillmeadow::supervisor
