#include "app.hpp"
#include "shell/gtk/gtk_shell.hpp"

#include <csignal>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // First of all: a write to a closed standard output or a hung-up socket
    // must fail with EPIPE, not end the shell. Children get the default back.
    std::signal(SIGPIPE, SIG_IGN);
    quillmeadow::run(quillmeadow::shell::gtk::make_gtk_shell(), std::vector<std::string>(argv, argv + argc));
}
