#pragma once
// The GTK 3 + WebKitGTK backend of the window shell.

#include "shell/builder.hpp"

#include <memory>

namespace quillmeadow::shell::gtk {

std::unique_ptr<WindowShell> make_gtk_shell();

}  // namespace quillmeadow::shell::gtk
