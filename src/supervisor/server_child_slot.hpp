#pragma once

#include "supervisor/child_process.hpp"

#include <mutex>
#include <optional>

namespace quillmeadow::supervisor {

// The application-wide slot for the Node child's handle: filled by the
// supervisor task, emptied at exit when the child is ended.
struct ServerChildSlot {
    std::mutex mutex;
    std::optional<ChildHandle> child;
};

}  // namespace quillmeadow::supervisor
