// Reports the windows mapped on the display from the moment it prints
// "ready": one line "mapped <window id>" for each top-level window mapped that
// a window manager would manage (not the override-redirect ones: menus,
// tooltips and the toolkit's hidden helper windows). At the end of its input
// it takes in everything the display did until then, reports it, prints
// "done" and exits. Usage: map_watch
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

void report_pending(Display* display) {
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) std::printf("mapped 0x%lx\n", event.xmap.window);
    }
    std::fflush(stdout);
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);  // watching from here on
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        report_pending(display);
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (watched[1].revents) {
            char buffer[256];
            if (::read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    // A round trip: every event of a request the display handled before it is now in.
    XSync(display, False);
    report_pending(display);
    std::printf("done\n");
    std::fflush(stdout);
    XCloseDisplay(display);
    return 0;
}
