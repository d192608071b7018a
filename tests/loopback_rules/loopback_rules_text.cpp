// Writes the loopback wall's content rules as the shell compiles them, for
// the test that reads them as the engine does: loopback_rules_text [origin...].
#include "shell/gtk/page/loopback_rules.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::string rules = quillmeadow::shell::gtk::loopback_rules(std::vector<std::string>(argv + 1, argv + argc));
    return std::fwrite(rules.data(), 1, rules.size(), stdout) == rules.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
