// The window module's one exported symbol; the program finds it by name.
#include "shell/gtk/gtk_shell.hpp"
#include "shell/host/window_module.hpp"

extern "C" [[gnu::visibility("default")]] quillmeadow::shell::WindowShell* quillmeadow_window_shell(
    const std::shared_ptr<quillmeadow::shell::DeferredAppHandle>* handle) {
    static_assert(std::is_same_v<decltype(&quillmeadow_window_shell), quillmeadow::shell::WindowModuleEntry>);
    return quillmeadow::shell::gtk::make_gtk_shell(*handle).release();
}
