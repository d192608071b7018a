#pragma once
// The loopback wall in force in every window: the content rules of
// loopback_rules.hpp, compiled by the engine in the background and replaced
// when the origins they let through change. Changes take effect in the order
// they were asked for; one whose rules cannot be made leaves the rules in
// force as they were, so nothing more is let through than before.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmeadow::shell::gtk {

class LoopbackWall {
public:
    // Compiled rules are kept in a private folder of this run's own, removed
    // when the wall goes.
    LoopbackWall();
    ~LoopbackWall();
    LoopbackWall(const LoopbackWall&) = delete;
    LoopbackWall& operator=(const LoopbackWall&) = delete;

    // Lets through exactly `allowed` (origins as "scheme://host:port") from
    // now on; `done` runs on the main thread once the rules are in force in
    // every window (true), or could not be made (false).
    void allow(std::vector<std::string> allowed, std::function<void(bool in_force)> done);
    // A window's content: gets the rules in force now and every later change.
    void attach(WebKitUserContentManager* content);

private:
    struct Change {
        std::vector<std::string> allowed;
        std::function<void(bool)> done;
    };
    void compile_next();
    void compiled(WebKitUserContentFilter* filter, const std::string& failure);

    std::filesystem::path folder_;
    WebKitUserContentFilterStore* store_ = nullptr;
    std::deque<Change> changes_;
    bool compiling_ = false;
    std::uint64_t serial_ = 0;
    WebKitUserContentFilter* in_force_ = nullptr;  // owned
    std::vector<std::string> in_force_allowed_;
    std::vector<WebKitUserContentManager*> windows_;  // each held
};

}  // namespace quillmeadow::shell::gtk
