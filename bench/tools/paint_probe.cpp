// Launch-to-paint timer: starts a program and polls the screen until the
// pixel at (x, y) has the given colour, then prints the milliseconds taken
// and ends the program.
//   paint_probe <rrggbb> <x> <y> <timeout ms> <program> [args...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 6) return 2;
    const unsigned long want = std::strtoul(argv[1], nullptr, 16);
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const auto limit = std::chrono::milliseconds(std::atoi(argv[4]));
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const Window root = DefaultRootWindow(display);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // The program's own output is not ours to print.
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execvp(argv[5], argv + 5);
        _exit(127);
    }
    int result = 1;
    while (std::chrono::steady_clock::now() - start < limit) {
        XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
        const unsigned long pixel = image ? (XGetPixel(image, 0, 0) & 0xffffff) : 0;
        if (image) XDestroyImage(image);
        if (pixel == want) {
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            std::printf("%.1f\n", took.count());
            result = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    XCloseDisplay(display);
    return result;
}
