#pragma once
// The supervisor task: chooses the port, starts Node on the server bundle,
// logs its output, waits until it listens and shows it in the main window.

#include "shell/host/app_handle.hpp"
#include "supervisor/app_server.hpp"
#include "supervisor/port_choice.hpp"
#include "supervisor/readiness.hpp"
#include "supervisor/server_files.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmeadow::supervisor {

struct SupervisorOptions {
    PortDraw draw = random_draw;
    ReadinessTiming timing;
    // Where `node` is looked up; the executable's own folder when empty.
    std::filesystem::path node_dir;
    // Where Node (22 and later) keeps the code it compiled, so that the
    // server starts sooner the next time; unused when empty, and the user's
    // own NODE_COMPILE_CACHE wins.
    std::filesystem::path node_compile_cache;
    // Where the server's port is kept from run to run (the app's data
    // folder); every start chooses anew when empty.
    std::filesystem::path port_record_dir;
    // Where the package keeps each version's server files; none for a build
    // run where it was built.
    VersionFolders version_folders;
    // Where the web view keeps what pages store; the data of a port used for
    // one start only is cleared there. Untouched when empty.
    std::filesystem::path web_data_dir;
    // The environment Node's is made from ("NAME=value" entries), read on
    // the main thread before anything else could change it; the process's
    // own at the spawn when not given.
    std::optional<std::vector<std::string>> environment;
};

// The process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// The whole task; its first failure becomes one error record.
boost::asio::awaitable<void> supervise(shell::AppHandlePtr app, std::shared_ptr<AppServer> server,
                                       SupervisorOptions options = {});

// Starts the task detached on the runtime; the server it starts is the one returned.
std::shared_ptr<AppServer> start_supervisor(shell::AppHandlePtr app, SupervisorOptions options = {});

// The steps up to navigation, the child handed to `server`; the error's text
// is the failure record's. The server's origin is announced to the app's
// origins once it listens as the user's own, and withdrawn when it ends.
boost::asio::awaitable<Result<void>> run_supervisor(shell::AppHandlePtr app, std::shared_ptr<AppServer> server,
                                                    SupervisorOptions options);

}  // namespace quillmeadow::supervisor
