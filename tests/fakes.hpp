#pragma once
// Test doubles at the window-shell seam, and a capture of the process-wide log.

#include "logging/logger.hpp"
#include "shell/host/app_handle.hpp"
#include "supervisor/child_process.hpp"

#include <boost/json/serialize.hpp>

#include <sys/types.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmeadow::fakes {

// Records what the core asks of the window shell.
class FakeAppHandle final : public shell::AppHandle {
public:
    shell::AppValues& values() override { return values_; }
    Result<void> navigate(const std::string& label, const std::string& url) override {
        std::lock_guard lock(mutex_);
        navigations.push_back(label + " " + url);
        return {};
    }
    Result<void> emit(const std::string& event, const boost::json::value& payload) override {
        std::lock_guard lock(mutex_);
        events.push_back(event + " " + boost::json::serialize(payload));
        return {};
    }
    Result<std::filesystem::path> resource_dir() override { return resources; }
    void open_uri(const std::string& uri, OpenDone done) override {
        {
            std::lock_guard lock(mutex_);
            opened.push_back(uri);
            if (hold_opens) {
                held_opens.push_back(std::move(done));
                return;
            }
        }
        done(open_failure ? Result<void>(make_error(*open_failure)) : Result<void>());
    }

    std::vector<std::string> recorded_events() {
        std::lock_guard lock(mutex_);
        return events;
    }

    std::optional<std::string> open_failure;  // the launch error to report, if any
    bool hold_opens = false;                   // launches stay under way until finished by the test
    std::vector<OpenDone> held_opens;
    std::filesystem::path resources;
    std::vector<std::string> navigations, events, opened;

private:
    shell::AppValues values_;
    std::mutex mutex_;
};

// A fresh folder under /tmp, removed with everything in it at the end of scope.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
};

std::string slurp(const std::filesystem::path& file);

// Sets (or, with nullptr, removes) an environment variable for a scope and
// puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Waits until the process has ended (a zombie nobody has reaped counts as
// ended) or the limit passes; true when it has ended. Any process, not only
// this one's children.
bool ends_within(pid_t pid, std::chrono::milliseconds limit);

// A child that runs until it is ended, and starts nothing.
supervisor::LaunchDescription idle_child();

// Whether a file deleted while open keeps its name until its last handle
// closes: under wine (Windows 10 frees the name at once, as Linux does).
bool deleted_names_linger();

// The future's value once ready within `limit`; a test failure thrown
// otherwise, so that no test waits without end.
template <class T>
T get_within(std::future<T>& future, std::chrono::milliseconds limit, const std::string& what) {
    if (future.wait_for(limit) != std::future_status::ready)
        throw std::runtime_error("no " + what + " within " + std::to_string(limit.count()) + " ms");
    return future.get();
}

// The child's next event once it comes within `limit`; a test failure thrown
// otherwise.
supervisor::ChildEvent next_event_within(supervisor::ChildEventChannel& events,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10));

// How a child meets the request to end (SIGTERM).
enum class OnSigterm {
    finish,  // it writes "saved" to its file 50 ms later, then exits with 0
    ignore,  // it runs on
};

// A Node child that has started a child of its own, which ignores SIGTERM,
// and meets SIGTERM as told; started in a group of its own (Linux).
struct SigtermChild {
    supervisor::SpawnedChild spawned;
    pid_t grandchild;
};
// It says "up" once it meets SIGTERM as told, then its own child's pid; a test
// failure is thrown where it cannot start or says anything else.
SigtermChild spawn_sigterm_child(OnSigterm on_sigterm, const std::filesystem::path& saved);

// The event a sign-in listener on `port` emits for a request for `target`, as
// FakeAppHandle records it: the callback URL as a JSON string.
std::string oauth_callback_event(std::uint16_t port, const std::string& target);

// Sends `request` to 127.0.0.1:`port` and reads the answer until the peer
// closes, or until `limit`: what came by then.
std::string send_raw(std::uint16_t port, const std::string& request,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// Installs (once per process) a logger whose "standard output" is a memory
// file, and reads the lines written since a mark.
class LogCapture {
public:
    LogCapture();
    std::vector<std::string> lines() const;  // since construction, without the time stamp
    // Polls until a line containing `text` appears or the limit passes.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    long start_;
};

// What the capture holds from `offset` on.
std::string captured_log_from(long offset);


}  // namespace quillmeadow::fakes
