#include "supervisor/supervisor.hpp"

#include "config/app_context.hpp"
#include "core/listener_owner.hpp"
#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "supervisor/preferred_port.hpp"
#include "supervisor/server_files.hpp"
#include "supervisor/server_log.hpp"
#include "supervisor/server_socket.hpp"
#include "supervisor/text.hpp"
#include "supervisor/throwaway_origins.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdlib>
#include <string_view>

#ifndef _WIN32
extern char** environ;
#endif

namespace quillmeadow::supervisor {

namespace asio = boost::asio;

namespace {

bool has_variable(const std::optional<std::vector<std::string>>& environment, std::string_view name) {
    if (!environment) return std::getenv(std::string(name).c_str()) != nullptr;
    for (const auto& entry : *environment)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return true;
    return false;
}

}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
}

asio::awaitable<Result<void>> run_supervisor(shell::AppHandlePtr app, std::shared_ptr<AppServer> server,
                                             SupervisorOptions options) {
    auto preferred = options.port_record_dir.empty() ? std::nullopt : PreferredPort::claim(options.port_record_dir);
    auto port = choose_server_port(preferred ? &*preferred : nullptr, options.draw);
    // The next start is at the recorded port: any other origin is this start's alone.
    const bool usual_port = port && preferred && preferred->read_record().port == *port;
    // The claim is held as long as the server object lives: as long as the application.
    if (preferred) server->keep(std::move(*preferred));
    if (!port) co_return port.error();
    auto resources = app->resource_dir();
    if (!resources) co_return resources.error();
    auto files = locate_server_files(*resources / "resources", options.version_folders);
    if (!files) co_return files.error();
    // Held as long as the application: an upgrade meanwhile leaves these files as they are.
    if (files->hold) server->keep(std::move(*files->hold));
    const auto& root = files->standalone;
    std::error_code ec;
    if (!std::filesystem::exists(root, ec))
        co_return make_error("standalone bundle missing: " + quoted_path(root.string()));
    logging::info("[sidecar] spawning Node on port " + std::to_string(*port) + ", cwd=" + quoted_path(root.string()));

    auto node = options.node_dir.empty() ? program_beside_shell("node") : Result<std::filesystem::path>(options.node_dir / executable_file_name("node"));
    if (!node) co_return node.error();
    const auto& preload = files->preload;
    if (!std::filesystem::is_regular_file(preload, ec))
        co_return make_error("server start-up module missing: " + quoted_path(preload.string()));
    LaunchDescription launch{*node, {"--require", preload.string(), "apps/web/server.js"}, root,
                             {{"PORT", std::to_string(*port)}, {"HOSTNAME", "127.0.0.1"}, {"NODE_ENV", "production"}}};
    launch.base_environment = options.environment;
    if (auto guard = program_beside_shell("qm-server-guard")) launch.guard_program = *guard;
    if (!options.node_compile_cache.empty() && !has_variable(options.environment, "NODE_COMPILE_CACHE"))
        launch.env["NODE_COMPILE_CACHE"] = options.node_compile_cache.string();
    // The port is ours from here until the shell exits, whatever becomes of Node.
    auto held = hold_server_socket(*port, core::runtime());
    if (!held) co_return held.error();
    std::shared_ptr<ServerSocket> socket = std::move(*held);
    // Trust in the server's port ends the moment the server is found gone.
    auto origins = app->origins();
    if (socket) {
        socket->hand_to(launch);
        server->keep(socket);
        origins->reserve_server(*port);  // ours alone from here: the window's wall may let it through
    }
    launch.on_exit = [origins] { origins->withdraw_server(); };
    auto child = spawn(launch, core::runtime());
    if (socket) socket->child_started();
    if (!child) co_return child.error();
    server->adopt(std::move(child->handle));
    if (!options.web_data_dir.empty() && !usual_port) server->clear_page_data_at_stop(options.web_data_dir, *port);
    asio::co_spawn(co_await asio::this_coro::executor, log_server_output(child->events), asio::detached);

    if (socket) {
        // Only our child can listen on the socket: nobody else's listener can be there.
        if (auto ready = co_await wait_until_ready(*port, socket->listening(), options.timing); !ready)
            co_return ready.error();
    } else {
        if (auto ready = co_await wait_until_ready(*port, options.timing); !ready) co_return ready.error();
        // Whatever listens is shown only when it is the user's own, and trusted only while our server lives.
        if (auto owner = core::check_own_loopback_listener(*port); !owner) co_return owner.error();
    }
    if (!origins->announce_server(*port)) co_return make_error("the app's server ended before it was shown");
    logging::info("[sidecar] Next.js server ready on 127.0.0.1:" + std::to_string(*port));

    const auto url = origins->server_url();
    if (!url) co_return make_error("the app's server ended before it was shown");
    if (auto r = app->navigate(config::kMainWindowLabel, *url); !r) co_return r.error();
    // What instances killed before their exit left at other ports: off the start's path.
    if (!options.web_data_dir.empty() && usual_port) remove_leftover_page_data(options.web_data_dir, *port);
    co_return Result<void>{};
}

asio::awaitable<void> supervise(shell::AppHandlePtr app, std::shared_ptr<AppServer> server,
                                SupervisorOptions options) {
    auto result = co_await run_supervisor(std::move(app), std::move(server), std::move(options));
    if (!result) logging::error("[sidecar] failed to start: " + result.error().display());
}

std::shared_ptr<AppServer> start_supervisor(shell::AppHandlePtr app, SupervisorOptions options) {
    auto server = std::make_shared<AppServer>();
    asio::co_spawn(core::runtime(), supervise(std::move(app), server, std::move(options)), asio::detached);
    return server;
}

}  // namespace quillmeadow::supervisor
