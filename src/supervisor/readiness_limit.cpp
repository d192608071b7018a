// How long the shell waits for its server to listen: 30 s, unless the build
// compiles in another limit (QUILLMEADOW_READINESS_LIMIT_MS, in milliseconds).
// The tests' shell waits less, so a server that never listens fails in
// seconds; the time-out's text is the same whatever the limit.
#include "supervisor/readiness.hpp"

#ifndef QUILLMEADOW_READINESS_LIMIT_MS
#define QUILLMEADOW_READINESS_LIMIT_MS 30000
#endif

namespace quillmeadow::supervisor {

const std::chrono::milliseconds kReadinessLimit{QUILLMEADOW_READINESS_LIMIT_MS};

}  // namespace quillmeadow::supervisor
