#pragma once
// How the engine draws pages. With a GPU it composites through it; without
// one (no GPU render node, or a software GL driver asked for) compositing would
// run in software GL (llvmpipe), slower and heavier than the engine's own
// non-composited drawing, so the shell turns it off there. Pages look and
// behave the same either way (CSS animations and transforms, scrolling,
// <video>, canvas 2D); WebGL needs compositing and is unavailable without it.
// QUILLMEADOW_RENDERING=accelerated|software forces either, for diagnosis.

#include <string>
#include <string_view>

namespace quillmeadow::shell::gtk {

enum class Rendering { accelerated, software };

struct RenderingFacts {
    std::string forced;             // QUILLMEADOW_RENDERING, or empty
    bool gpu_render_node = false;   // a /dev/dri/renderD* node exists
    bool software_gl_asked = false; // LIBGL_ALWAYS_SOFTWARE, or a software Gallium driver
};

RenderingFacts rendering_facts();

Rendering choose_rendering(const RenderingFacts& facts);

}  // namespace quillmeadow::shell::gtk
