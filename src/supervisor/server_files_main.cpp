// qm-server-files: the package's keeper of each installed version's server
// files (see version_folders.hpp), run as root by its maintainer scripts.
//
//   qm-server-files install RESOURCES VERSIONS VERSION
//       makes VERSIONS/VERSION a whole copy of RESOURCES, then removes the
//       other versions' folders that no instance uses
//   qm-server-files prune VERSIONS
//       removes every version's folder that no instance uses
#include "supervisor/version_folders.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

int usage() {
    std::fputs("usage: qm-server-files install RESOURCES VERSIONS VERSION | prune VERSIONS\n", stderr);
    return 2;
}

void say(const std::string& line) { std::printf("quillmeadow-desktop: %s\n", line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    using namespace quillmeadow::supervisor;
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "install" && argc == 5) {
        if (auto r = install_version_folder(argv[2], argv[3], argv[4]); !r) {
            std::fprintf(stderr, "quillmeadow-desktop: %s\n", r.error().display().c_str());
            return 1;
        }
        for (const auto& line : prune_version_folders(argv[3], argv[4])) say(line);
        return 0;
    }
    if (command == "prune" && argc == 3) {
        for (const auto& line : prune_version_folders(argv[2], "")) say(line);
        return 0;
    }
    return usage();
}
