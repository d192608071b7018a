#pragma once
// The child-process facility: spawns a program in its own process group with
// piped standard streams, delivers its output lines and termination as a
// stream of events, and ends it as a group.

#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmeadow::supervisor {

struct LaunchDescription {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    // Variables set on top of the shell's own environment, replacing any of the same name.
    std::map<std::string, std::string> env;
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

// Owns the running child's pid and the write end of its standard input.
// Releasing it closes standard input and leaves the process running.
class ChildHandle {
public:
    ChildHandle(pid_t pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
    ChildHandle(ChildHandle&& other) noexcept;
    ChildHandle& operator=(ChildHandle&& other) noexcept;
    ~ChildHandle();

    pid_t pid() const { return pid_; }
    // Ends the child's whole process group (SIGKILL).
    Result<void> kill();

private:
    pid_t pid_;
    int stdin_fd_;
};

struct SpawnedChild {
    ChildHandle handle;
    std::shared_ptr<ChildEventChannel> events;
};

// The file `node` in the folder of the running executable; not checked for existence.
Result<std::filesystem::path> locate_sidecar(const std::string& name);

// Spawns the child; its events arrive on the returned channel, ending with EndOfStream.
Result<SpawnedChild> spawn(const LaunchDescription& launch, boost::asio::io_context& io);

// Reads the next event; EndOfStream once the stream has ended.
boost::asio::awaitable<ChildEvent> next_event(ChildEventChannel& events);

}  // namespace quillmeadow::supervisor
