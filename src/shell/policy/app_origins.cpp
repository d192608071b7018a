/*
 * Tells which page addresses belong to the app: the front end, the development address, and the
 * app's server on a loopback port that may be reserved, then announced, then withdrawn. Withdrawal
 * is final: later reservations are ignored and later announcements return false. The server's
 * state sits behind one mutex, released before the watchers run, so a watcher may call back into
 * the object. The origin checks use the announced port only; a reserved one shows solely in
 * reachable().
 */
#include "shell/policy/app_origins.hpp"

#include "config/development.hpp"
#include "core/port_number.hpp"

#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>

#include <utility>

namespace quillmeadow::shell {

using boost::urls::grammar::ci_is_equal;

// A page's address may end in a fragment: parsed as a URI, not an absolute URI.
bool is_front_end_origin(std::string_view uri) {
    auto url = boost::urls::parse_uri(uri);
    return url && ci_is_equal(url->scheme(), kFrontEndScheme) && ci_is_equal(url->encoded_host(), "localhost") &&
           !url->has_port() && !url->has_userinfo();
}

namespace {

// Whether `uri` is of the server on http://127.0.0.1:`port`. The port is read
// from its text: the URL parser's own number wraps past 65535 unnoticed for
// some digits (105536 reads as 40000).
bool is_server_url(std::string_view uri, std::uint16_t port) {
    auto url = boost::urls::parse_uri(uri);
    return url && url->scheme_id() == boost::urls::scheme::http && !url->has_userinfo() &&
           url->encoded_host() == "127.0.0.1" && core::parse_port_number(url->port()) == port;
}

}  // namespace

std::string server_origin_at(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string origin_of(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return {};
    return std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_host_and_port());
}

config::PageOrigin classify_origin(std::string_view origin) {
    const bool local = is_front_end_origin(origin) || config::under_development_url(origin);
    return {local ? config::OriginKind::local : config::OriginKind::remote, std::string(origin)};
}

void AppOrigins::reserve_server(std::uint16_t port) {
    std::vector<std::function<void()>> watchers;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        reserved_ = port;
        // Copied rather than moved, since these watchers run again at the withdrawal.
        watchers = reach_watchers_;
    }
    for (auto& watcher : watchers) watcher();
}

void AppOrigins::on_reachable_changed(std::function<void()> watcher) {
    std::lock_guard lock(mutex_);
    reach_watchers_.push_back(std::move(watcher));
}

bool AppOrigins::announce_server(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    port_ = port;
    return true;
}

void AppOrigins::withdraw_server() {
    std::vector<std::function<void()>> watchers, reach_watchers;
    {
        std::lock_guard lock(mutex_);
        if (std::exchange(ended_, true)) return;
        // The exchange stands first so that it clears the reservation even when a port was
        // announced; either one means that the reachable origins change.
        if (std::exchange(reserved_, std::nullopt) || port_) reach_watchers = reach_watchers_;
        if (port_) {
            port_.reset();
            withdrawn_ = true;
            watchers = std::move(watchers_);
        }
    }
    for (auto& watcher : watchers) watcher();
    for (auto& watcher : reach_watchers) watcher();
}

void AppOrigins::on_server_withdrawn(std::function<void()> watcher) {
    {
        std::lock_guard lock(mutex_);
        // The test and the registration share one lock, so a withdrawal cannot slip between them
        // and leave the watcher uncalled.
        if (!withdrawn_) {
            watchers_.push_back(std::move(watcher));
            return;
        }
    }
    watcher();  // the server started early and is gone already
}

std::optional<std::uint16_t> AppOrigins::server_port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::optional<std::string> AppOrigins::server_origin() const {
    if (auto port = server_port()) return server_origin_at(*port);
    return std::nullopt;
}

std::optional<std::string> AppOrigins::server_url() const {
    if (auto origin = server_origin()) return *origin + "/";
    return std::nullopt;
}

bool AppOrigins::is_server(std::string_view uri) const {
    const auto port = server_port();
    return port && is_server_url(uri, *port);
}

bool AppOrigins::is_server_origin(std::string_view origin) const {
    const auto server = server_origin();
    return server && origin == *server;
}

bool AppOrigins::is_app_origin(std::string_view uri) const {
    return is_front_end_origin(uri) || config::under_development_url(uri) || is_server(uri);
}

std::vector<std::string> AppOrigins::reachable() const {
    auto origins = all();
    std::optional<std::uint16_t> reserved;
    {
        std::lock_guard lock(mutex_);
        // The reserved port counts only until one is announced, which all() lists instead: with
        // 8080 reserved and none announced, its origin is added here.
        if (!port_) reserved = reserved_;
    }
    if (reserved) origins.push_back(server_origin_at(*reserved));
    return origins;
}

std::vector<std::string> AppOrigins::all() const {
    std::vector<std::string> origins{std::string(kFrontEndOrigin)};
    if (auto server = server_origin()) origins.push_back(*server);
    if (auto development = config::development_url()) {
        if (auto url = boost::urls::parse_absolute_uri(*development))
            origins.push_back(std::string(url->scheme()) + "://" + std::string(url->encoded_authority()));
    }
    return origins;
}

}  // namespace quillmeadow::shell
