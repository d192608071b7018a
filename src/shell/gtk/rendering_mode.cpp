/*
 * Collects facts from the environment and the device folder, then decides from them alone whether
 * pages are drawn with the GPU.
 */
#include "shell/gtk/rendering_mode.hpp"

#include <cstdlib>
#include <filesystem>

namespace quillmeadow::shell::gtk {

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool has_render_node() {
    std::error_code ec;
    // A missing or unreadable folder sets `ec` and ends the loop instead of throwing, which counts
    // as no GPU.
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

}  // namespace

RenderingFacts rendering_facts() {
    const std::string gallium = env("GALLIUM_DRIVER");
    const std::string always_software = env("LIBGL_ALWAYS_SOFTWARE");
    return RenderingFacts{env("QUILLMEADOW_RENDERING"), has_render_node(),
                          (!always_software.empty() && always_software != "0") || gallium == "llvmpipe" ||
                              gallium == "softpipe"};
}

Rendering choose_rendering(const RenderingFacts& facts) {
    // Any other forced value, empty included, falls through to detection: a render node with
    // GALLIUM_DRIVER=llvmpipe still gives software.
    if (facts.forced == "accelerated") return Rendering::accelerated;
    if (facts.forced == "software") return Rendering::software;
    return facts.gpu_render_node && !facts.software_gl_asked ? Rendering::accelerated : Rendering::software;
}

}  // namespace quillmeadow::shell::gtk
