// Log throughput: records per second through the logger (a flush per record,
// both outputs, the size rule) against the bare cost of two write(2) calls per
// line. Prints "<logger records/s> <bare records/s>".
#include "logging/logger.hpp"
#include "logging/log_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    // The process id keeps two runs at the same time from sharing, and at the end deleting, one
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("qm-log-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const std::string message = "[next] GET /api/notes?page=2 200 in 12ms";
    using clock = std::chrono::steady_clock;

    auto file = std::make_unique<quillmeadow::logging::LogFile>(dir / "Quillmeadow.log");
    if (!file->open()) return 1;
    // The logger takes over the file, but null_fd stays usable here: the bare loop writes to it
    // too, so both figures include the same cheap second output.
    quillmeadow::logging::Logger logger(std::move(file), null_fd, 2);
    auto t0 = clock::now();
    for (int i = 0; i < records; ++i) logger.write(quillmeadow::logging::Level::info, "quillmeadow_desktop_lib", message);
    // For example, 100000 records in 0.5 s give 200000 records per second.
    const double ours = records / std::chrono::duration<double>(clock::now() - t0).count();

    const int bare_fd = open((dir / "bare.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Formatted once, outside the timing, so the bare loop measures the two writes alone; the
    // logger above is handed the unformatted parts for each record.
    const std::string line = quillmeadow::logging::format_line(std::chrono::system_clock::now(),
                                                               quillmeadow::logging::Level::info,
                                                               "quillmeadow_desktop_lib", message);
    t0 = clock::now();
    for (int i = 0; i < records; ++i) {
        if (write(null_fd, line.data(), line.size()) < 0 || write(bare_fd, line.data(), line.size()) < 0) return 1;
    }
    const double bare = records / std::chrono::duration<double>(clock::now() - t0).count();
    std::printf("%.0f %.0f\n", ours, bare);
    // bare_fd is still open, which POSIX allows: the name goes now and the space is freed when the
    // process ends.
    std::filesystem::remove_all(dir);
    return 0;
}
