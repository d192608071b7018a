#pragma once
// The child-process facility: spawns a program in a process group of its own
// with piped standard streams, delivers its output lines and termination as a
// stream of events, and ends it as a group.
//
// The group belongs to a small guardian process started beside the child: it
// waits on a pipe whose only writer is the shell, and when that pipe closes
// (the shell ended, however it ended, or let the group go) it kills the whole
// group. While the guardian lives the group id cannot be reused, so the shell
// may signal the group at any time until it has reaped the guardian.

#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmeadow::supervisor {

// The first descriptor number a child gets its inherited descriptors at
// (after its standard streams and the guard program's exec report).
inline constexpr int kInheritedFdBase = 4;

// Output without a line feed is read in lines of at most this many bytes.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

struct LaunchDescription {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    // Variables set on top of the shell's own environment, replacing any of the same name.
    std::map<std::string, std::string> env;
    // The environment ("NAME=value" entries) that `env` is set on top of, in
    // place of the shell's own at the moment of the spawn: the shell's as it
    // was before the toolkit set its own variables (Linux).
    std::optional<std::vector<std::string>> base_environment;
    // Descriptors of the shell's that the child inherits, as descriptors
    // kInheritedFdBase, kInheritedFdBase + 1, ... in this order (Linux).
    std::vector<int> inherited_fds;
    // Longest line delivered, line feed excluded; longer output is cut (at a
    // UTF-8 code point boundary where one is near) and goes on as further lines.
    std::size_t max_line_bytes = kMaxLineBytes;
    // The guardian's program (the guard program beside the shell); where it is
    // empty or cannot be started, a fork of the shell keeps the watch instead.
    std::filesystem::path guard_program;
    // Called on the runtime (a thread that runs `io`) the moment the child has
    // been reaped, before its termination joins the event stream behind its
    // output. It must not block: it holds up one of the runtime's workers.
    std::function<void()> on_exit;
};

struct StdoutLine { std::string bytes; };
struct StderrLine { std::string bytes; };
struct ErrorReport { std::string text; };
struct Terminated {
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;
};
struct EndOfStream {};
using ChildEvent = std::variant<StdoutLine, StderrLine, ErrorReport, Terminated, EndOfStream>;

using ChildEventChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ChildEvent)>;

// What the handle and the child's reaper know of one spawned child.
struct ChildGroup;

// Owns the running child's pid and the write end of its standard input.
// Releasing it closes standard input and leaves the process running; once the
// child has ended too, whatever is left of its group is ended.
class ChildHandle {
public:
    ChildHandle(pid_t pid, std::shared_ptr<ChildGroup> group) : pid_(pid), group_(std::move(group)) {}
    ChildHandle(ChildHandle&& other) noexcept;
    ChildHandle& operator=(ChildHandle&& other) noexcept;
    ~ChildHandle();

    pid_t pid() const { return pid_; }
    // Ends the child's whole process group at once (SIGKILL).
    Result<void> kill();
    // Asks the child's group to end (SIGTERM), waits up to `grace` for the
    // child to end, then ends the whole group (SIGKILL). Returns as soon as the
    // child has ended, so a child that ends at once costs no wait.
    Result<void> terminate(std::chrono::milliseconds grace);
    // Whether the child has ended and been reaped.
    bool ended() const;

private:
    void release();

    pid_t pid_;
    std::shared_ptr<ChildGroup> group_;
};

struct SpawnedChild {
    ChildHandle handle;
    std::shared_ptr<ChildEventChannel> events;
};

// The file `name` in the folder of the running executable; not checked for
// existence. On Windows the file name ends in ".exe", added when `name` lacks it.
Result<std::filesystem::path> program_beside_shell(const std::string& name);
// `name` as the system names an executable file.
std::string executable_file_name(const std::string& name);

// Spawns the child; its events arrive on the returned channel, ending with
// EndOfStream. `io` also reaps it (through a pidfd: Linux 5.3 or later), so it
// must be running, as the runtime always is.
Result<SpawnedChild> spawn(const LaunchDescription& launch, boost::asio::io_context& io);

// Reads the next event; EndOfStream once the stream has ended.
boost::asio::awaitable<ChildEvent> next_event(ChildEventChannel& events);

}  // namespace quillmeadow::supervisor
