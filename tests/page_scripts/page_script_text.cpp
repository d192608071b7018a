// Writes a page script exactly as the shell hands it to the engine, for the
// tests that run it in Node: page_script_text <name>.
#include "shell/gtk/page/page_scripts.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

int main(int argc, char** argv) {
    using namespace quillmeadow::shell::gtk;
    const std::pair<std::string_view, const std::string& (*)()> scripts[] = {
        {"bridge", bridge_script},
        {"relay", relay_script},
        {"external_links", external_links_script},
        {"permission_state", permission_state_script},
        {"first_edit", first_edit_script},
        {"user_activation", user_activation_script},
    };
    for (const auto& [name, script] : scripts) {
        if (argc != 2 || argv[1] != name) continue;
        const std::string& text = script();
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fputs("usage: page_script_text bridge|relay|external_links|permission_state|first_edit|user_activation\n",
               stderr);
    return 2;
}
