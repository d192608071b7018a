#include "app.hpp"
#include "shell/host/window_module.hpp"

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // First of all: a write to a closed standard output or a hung-up socket
    // must fail with EPIPE, not end the shell. Children get the default back.
    std::signal(SIGPIPE, SIG_IGN);
    quillmeadow::RunOptions options;
#ifdef QUILLMEADOW_READINESS_LIMIT_MS  // a test shell's shorter wait for its server
    options.readiness_limit = std::chrono::milliseconds(QUILLMEADOW_READINESS_LIMIT_MS);
#endif
    // The window's part loads once the server's start is under way: see shell/host/window_module.hpp.
    quillmeadow::run(std::make_unique<quillmeadow::shell::DeferredShell>(quillmeadow::shell::load_window_module),
                      std::vector<std::string>(argv, argv + argc), options);
}
