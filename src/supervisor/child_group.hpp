#pragma once
// What a child's handle and its reaper share, with each system's way of
// ending the child's processes behind it.

#include "core/result.hpp"

#include <condition_variable>
#include <mutex>

namespace quillmeadow::supervisor {

// What the handle and the child's reaper share of one child. Each system
// says how standard input closes, how what the child left behind is let go
// (to end by itself), and how everything is ended at once.
struct ChildGroup {
    virtual ~ChildGroup() = default;

    std::mutex mutex;
    std::condition_variable ended_changed;
    bool child_ended = false;  // reaped
    bool released = false;     // the handle is gone

    // With the mutex held.
    virtual void close_stdin() = 0;
    virtual void let_go() = 0;
    virtual Result<void> end_all() = 0;

    // The reaper's news: once the handle is gone too, nobody can end the
    // leftovers any more, so they are let go.
    void mark_ended() {
        {
            std::lock_guard lock(mutex);
            child_ended = true;
            if (released) let_go();
        }
        ended_changed.notify_all();
    }
};

}  // namespace quillmeadow::supervisor
