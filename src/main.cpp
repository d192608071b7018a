#include "app.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main() { quillmeadow::run(quillmeadow::shell::gtk::make_gtk_shell()); }
