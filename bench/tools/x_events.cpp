// Prints, for each top-level window created or mapped on the display, a line
// "create|map <wall-clock ms> <window id>" as it happens, until ended.
//   x_events
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        if (event.type == CreateNotify) std::printf("create %.1f 0x%lx\n", ms, event.xcreatewindow.window);
        else if (event.type == MapNotify) std::printf("map %.1f 0x%lx\n", ms, event.xmap.window);
        else continue;
        std::fflush(stdout);
    }
}
