#pragma once
// The app's own origins, owned in one place: the front-end's, always; in a
// development build, the development server's; and the app's server's
// (http://127.0.0.1:<port>) from when the supervisor announces it as the
// user's own until that server ends, and never again after. The access
// policy, the navigation rules, the page permissions and the notifications
// ask it on every decision, so trust ends with the server: a program that
// takes the port afterwards is a stranger.

#include "config/permissions.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmeadow::shell {

// The front-end's origin: the pages the shell serves itself.
inline constexpr const char* kFrontEndScheme = "app";
inline constexpr std::string_view kFrontEndOrigin = "app://localhost";

// Whether `uri` (a URL, or an origin as the engine reports it) is of the front-end.
bool is_front_end_origin(std::string_view uri);

// "http://127.0.0.1:<port>": the origin of a server of the app's at `port`.
std::string server_origin_at(std::uint16_t port);

// The origin of a URL as the engine serialises it ("scheme://host[:port]");
// empty for what has no host.
std::string origin_of(std::string_view url);

// An origin as the engine reports it: local for the front-end (and a
// development build's server), remote for everything else.
config::PageOrigin classify_origin(std::string_view origin);

class AppOrigins {
public:
    // The server's port is the shell's own from now on (its socket is bound
    // and held), though its server is not trusted yet: the wall may let pages
    // reach it early, so that nothing waits when the server is announced.
    void reserve_server(std::uint16_t port);
    // Trusts the server on `port` from now on; false (and nothing trusted) once it has ended.
    bool announce_server(std::uint16_t port);
    // The server has ended: its origin is never the app's again. The watchers
    // run once, on the calling thread, when a server was trusted until now; one
    // that comes after runs at once.
    void withdraw_server();
    void on_server_withdrawn(std::function<void()> watcher);
    // Runs `watcher` on the calling thread whenever what pages may reach
    // changes (a port reserved, a server withdrawn).
    void on_reachable_changed(std::function<void()> watcher);

    std::optional<std::uint16_t> server_port() const;
    // "http://127.0.0.1:<port>" while the server is trusted.
    std::optional<std::string> server_origin() const;
    // Its home page, "http://127.0.0.1:<port>/", while the server is trusted.
    std::optional<std::string> server_url() const;
    // The front-end, a development build's server, or the live server.
    bool is_app_origin(std::string_view uri) const;
    bool is_server(std::string_view uri) const;
    // Whether `origin`, as the engine serialises a frame's origin, is the
    // live server's exactly: a call's origin is that or not the server's.
    bool is_server_origin(std::string_view origin) const;
    // Every app origin as "scheme://host[:port]", for the engine's grants.
    std::vector<std::string> all() const;
    // What pages may reach over the network: every app origin, and the
    // server's reserved port until the server has ended.
    std::vector<std::string> reachable() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::uint16_t> port_;
    std::optional<std::uint16_t> reserved_;
    bool ended_ = false;
    bool withdrawn_ = false;  // a trusted server was withdrawn
    std::vector<std::function<void()>> watchers_;
    std::vector<std::function<void()>> reach_watchers_;
};

}  // namespace quillmeadow::shell
