/*
 * Wires the services, the command handler and the start-up steps onto a builder, builds the
 * application from a context made on a separate thread, and ends the process with the event loop's
 * status. The server that start_server() leaves among the app's values is the one on_run_event()
 * looks up and stops, at the exit event or after a failed build. With a development URL set, no
 * server is started, and setup_step() logs that URL in place of starting the update notice.
 */
#include "app.hpp"

#include "commands/dispatcher.hpp"
#include "config/app_context.hpp"
#include "config/development.hpp"
#include "core/os_error.hpp"
#include "core/user_dirs.hpp"
#include "deeplink/deep_link.hpp"
#include "logging/log.hpp"
#include "logging/logger.hpp"
#include "shell/services/portable_services.hpp"
#include "shell/web_data/web_data.hpp"
#include "supervisor/supervisor.hpp"
#include "update/installed_version.hpp"
#include "update/update_notice.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace quillmeadow {

namespace {

// The thread-creation failure text in produce_context() spells this size out, so the two change
// together.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

shell::InstalledService log_service() {
    shell::InstalledService s{"log", nullptr, {}};
    s.before_toolkit = true;  // the server's start is logged before the window exists
    s.setup = [](const config::AppContext& ctx, shell::AppHandle&) {
        return logging::setup_logging(ctx.package.name, ctx.config.identifier);
    };
    // The page may never write into the log; the permission table refuses this.
    s.commands["log"] = [](shell::CommandCall& call) { call.reply.resolve(nullptr); };
    return s;
}

// Writes straight to descriptor 2 and leaves through _exit, so no atexit handler or static
// destructor runs. A failed or short write is ignored, as the process ends either way.
[[noreturn]] void fatal(const std::string& message, int status) {
    const std::string text = message + "\n";
    [[maybe_unused]] auto n = ::write(2, text.data(), text.size());
    _exit(status);
}

}  // namespace

// The early step holds its own copy of `options`, because the parameter is gone once this returns.
void assemble(shell::Builder& builder, std::vector<std::string> args, RunOptions options) {
    builder.install(shell::shell_service())
        .install(log_service())
        .install(deeplink::deep_link_service(std::move(args)))
        .command_handler(commands::dispatch)
        .early([options](shell::AppHandle& app) { start_server(app, options); })
        .setup([](shell::AppHandle& app) { return setup_step(app); });
}

void start_server(shell::AppHandle& app, const RunOptions& run_options) {
    if (config::development_url()) return;
    supervisor::SupervisorOptions options;
    options.timing.limit = run_options.readiness_limit;
    // Node's environment is the user's: read before the toolkit sets variables of its own.
    options.environment = supervisor::current_environment();
    // Each folder below is optional: when one cannot be found its option keeps its default, and
    // the supervisor is started all the same.
    if (auto cache = app_cache_dir(config::kIdentifier)) options.node_compile_cache = *cache / "node-compile-cache";
    if (!update::kVersionFoldersDir.empty())
        options.version_folders = {std::filesystem::path(update::kVersionFoldersDir), std::string(update::kBuildVersion)};
    if (auto data = app_data_dir(config::kIdentifier)) {
        options.port_record_dir = *data;
        options.web_data_dir = *data / shell::kWebDataFolder;
    }
    app.values().manage(supervisor::start_supervisor(app.shared_from_this(), std::move(options)));
}

Result<void> setup_step(shell::AppHandle& app) {
    if (auto development = config::development_url())
        logging::info("development build: showing " + std::string(*development) + "; the app's server is not started");
    else
        update::start_update_notice(app.shared_from_this());
    return {};
}

// run() also calls this itself with the exit event when the build fails. An exit with no server
// among the values does nothing.
void on_run_event(shell::AppHandle& app, shell::RunEvent event, std::chrono::milliseconds exit_grace) {
    if (event != shell::RunEvent::exit) return;
    // The server may finish what it is writing; the wait ends as soon as it has ended.
    if (auto server = app.values().find<supervisor::AppServer>()) server->stop(exit_grace);
}

config::AppContext produce_context() {
    // Lives in this stack frame and is lent to the thread by address. The join below keeps it
    // alive long enough and makes the thread's writes visible before they are read.
    struct Job {
        std::optional<config::AppContext> context;
        std::string failure;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto& job = *static_cast<Job*>(p);
            // An exception leaving the thread's function would terminate the process, so it is
            // kept as text for the caller to report after the join.
            try {
                job.context = config::build_app_context();
            } catch (const std::exception& e) {
                job.failure = e.what();
            } catch (...) {
                job.failure = "unknown error";
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number instead of setting errno, hence the text from `rc`.
    // This check comes before the join because `thread` holds no valid id after a failure.
    if (rc != 0) fatal("unable to create thread with 8MiB stack: " + core::os_message(rc), 1);
    pthread_join(thread, nullptr);
    if (!job.context)
        fatal("thread 'context' panicked: the generated context panicked during creation: " + job.failure, 101);
    return std::move(*job.context);
}

void run(std::unique_ptr<shell::WindowShell> window_shell, std::vector<std::string> args, RunOptions options) {
    shell::Builder builder(std::move(window_shell));
    assemble(builder, std::move(args), options);
    auto app = builder.build(produce_context());
    if (!app) {
        // A server started before the build failed ends before the shell does.
        if (auto handle = builder.handle()) on_run_event(*handle, shell::RunEvent::exit, supervisor::kExitGrace);
        fatal("error while building the application: " + app.error().display(), 1);
    }
    const int status = app->run([](shell::AppHandle& app, shell::RunEvent event) {
        on_run_event(app, event, supervisor::kExitGrace);
    });
    // The runtime's tasks (sign-in listeners, child watches) are abandoned where they are.
    _exit(status);
}

}  // namespace quillmeadow
