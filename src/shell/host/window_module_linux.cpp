#include "shell/host/window_module.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

// The module's bytes, compiled into the program (window_module_bytes.cpp).
extern "C" const unsigned char quillmeadow_window_module_start[];
extern "C" const unsigned char quillmeadow_window_module_end[];

namespace quillmeadow::shell {

namespace {

#ifndef MFD_EXEC
constexpr unsigned kMemfdExec = 0x0010U;
#else
constexpr unsigned kMemfdExec = MFD_EXEC;
#endif

Error os_failure(const std::string& what, int err) {
    return make_error("cannot load the window: " + what + ": " + core::os_error_text(err));
}

// The module as a file in memory, sealed: nothing can change it once written.
Result<core::UniqueFd> module_file() {
    constexpr const char* name = "quillmeadow-window";
    // Kernels that tell executable memory files from others want to be told; older ones refuse the flag.
    int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemfdExec);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return os_failure("memfd_create", errno);
    core::UniqueFd file(fd);
    const unsigned char* at = quillmeadow_window_module_start;
    while (at < quillmeadow_window_module_end) {
        const ssize_t n = ::write(file.get(), at, static_cast<std::size_t>(quillmeadow_window_module_end - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return os_failure("write", n < 0 ? errno : EIO);
        at += n;
    }
    if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return os_failure("seal", errno);
    return file;
}

// Loaded once and never unloaded: the toolkit's libraries cannot be.
Result<WindowModuleEntry> module_entry() {
    static std::mutex mutex;
    static WindowModuleEntry entry = nullptr;
    std::lock_guard lock(mutex);
    if (entry) return entry;
    auto file = module_file();
    if (!file) return file.error();
    // The mapping keeps the memory file once loaded; the descriptor is not needed after.
    // Global, as the toolkit's libraries were when the program linked them:
    // what the process loads later, or preloads, finds them as before.
    const std::string path = "/proc/self/fd/" + std::to_string(file->get());
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        const char* why = ::dlerror();
        return make_error(std::string("cannot load the window: ") + (why ? why : "unknown error"));
    }
    entry = reinterpret_cast<WindowModuleEntry>(::dlsym(library, kWindowModuleEntry));
    if (!entry) return make_error(std::string("cannot load the window: no ") + kWindowModuleEntry);
    return entry;
}

}  // namespace

Result<std::unique_ptr<WindowShell>> load_window_module(std::shared_ptr<DeferredAppHandle> handle) {
    auto entry = module_entry();
    if (!entry) return entry.error();
    return std::unique_ptr<WindowShell>((*entry)(&handle));
}

}  // namespace quillmeadow::shell
