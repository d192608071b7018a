#pragma once
// What one posix_spawn call needs, released at the end of its scope. The
// child shares the shell's memory until it executes its program, so starting
// one copies none of the shell's page tables: a fork of the shell, with the
// engine's libraries and threads in it, costs milliseconds on every launch.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <span>

namespace quillmeadow::supervisor {

class SpawnPlan {
public:
    SpawnPlan() {
        if ((failed_ = ::posix_spawnattr_init(&attr_)) != 0) return;
        attr_ready_ = true;
        if ((failed_ = ::posix_spawn_file_actions_init(&actions_)) == 0) actions_ready_ = true;
    }
    ~SpawnPlan() {
        if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
        if (attr_ready_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    // Each step keeps the first failure, which start() then returns.

    // Joins the group `id`; 0 makes a new group led by the child.
    SpawnPlan& group(pid_t id) {
        flags_ |= POSIX_SPAWN_SETPGROUP;
        if (attr_ready_) note(::posix_spawnattr_setpgroup(&attr_, id));
        return *this;
    }
    // The child starts with exactly these signals blocked.
    SpawnPlan& blocked_signals(std::span<const int> signals) {
        flags_ |= POSIX_SPAWN_SETSIGMASK;
        const sigset_t set = set_of(signals);
        if (attr_ready_) note(::posix_spawnattr_setsigmask(&attr_, &set));
        return *this;
    }
    // Signals the shell ignores that the child must not inherit ignored.
    SpawnPlan& default_signals(std::span<const int> signals) {
        flags_ |= POSIX_SPAWN_SETSIGDEF;
        const sigset_t set = set_of(signals);
        if (attr_ready_) note(::posix_spawnattr_setsigdefault(&attr_, &set));
        return *this;
    }
    SpawnPlan& move_fd(int from, int to) {
        if (actions_ready_) note(::posix_spawn_file_actions_adddup2(&actions_, from, to));
        return *this;
    }
    SpawnPlan& close_from(int low) {
        if (actions_ready_) note(::posix_spawn_file_actions_addclosefrom_np(&actions_, low));
        return *this;
    }
    SpawnPlan& chdir(const char* dir) {
        if (actions_ready_) note(::posix_spawn_file_actions_addchdir_np(&actions_, dir));
        return *this;
    }

    // 0 when `program` runs (its id in `pid`), else an errno value: from the
    // plan, or from the child before it could execute the program.
    int start(pid_t& pid, const char* program, char* const argv[], char* const envp[]) {
        if (failed_ == 0) note(::posix_spawnattr_setflags(&attr_, flags_));
        if (failed_ != 0) return failed_;
        return ::posix_spawn(&pid, program, &actions_, &attr_, argv, envp);
    }

private:
    static sigset_t set_of(std::span<const int> signals) {
        sigset_t set;
        sigemptyset(&set);
        for (int s : signals) sigaddset(&set, s);
        return set;
    }
    void note(int err) {
        if (failed_ == 0) failed_ = err;
    }

    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
    bool attr_ready_ = false;
    bool actions_ready_ = false;
    short flags_ = 0;
    int failed_ = 0;
};

}  // namespace quillmeadow::supervisor
