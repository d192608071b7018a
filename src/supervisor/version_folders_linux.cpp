// Version folders on Linux: open file description locks (fcntl F_OFD_*),
// so that a read lock needs only read access to `in-use` and a write lock
// write access, which the package gives to root alone.
#include "supervisor/version_folders.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>

namespace quillmeadow::supervisor {

namespace fs = std::filesystem;

struct VersionHold::Lock {
    core::UniqueFd fd;
};

VersionHold::VersionHold(std::unique_ptr<Lock> lock) : lock_(std::move(lock)) {}
VersionHold::VersionHold(VersionHold&&) noexcept = default;
VersionHold& VersionHold::operator=(VersionHold&&) noexcept = default;
VersionHold::~VersionHold() = default;

namespace {

// Folders looked at in the versions folder.
constexpr std::size_t kMaxFolders = 1000;
// Times a start takes the lock again when its folder was replaced meanwhile.
constexpr int kHoldAttempts = 3;

bool lock(int fd, short type, bool wait) {
    struct flock lk {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lk) != 0)
        if (errno != EINTR) return false;
    return true;
}

// The marker's text: the version and a line feed.
std::string marker_of(std::string_view version) { return std::string(version) + "\n"; }

bool marked_whole(const fs::path& folder, std::string_view version) {
    std::ifstream in(folder / kCompleteFile, std::ios::binary);
    std::array<char, 80> text{};
    in.read(text.data(), text.size());
    return std::string_view(text.data(), static_cast<std::size_t>(in.gcount())) == marker_of(version);
}

// Whether `name` can be a folder's name: a Debian version's characters only.
bool valid_version(std::string_view name) {
    if (name.empty() || name.size() > 64 || name[0] < '0' || name[0] > '9') return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
              c == '~' || c == ':' || c == '-'))
            return false;
    return true;
}

// A write lock on the folder's `in-use`: nobody holds the folder. Kept open
// while the folder is removed.
std::optional<core::UniqueFd> take_unused(const fs::path& folder) {
    core::UniqueFd fd(::open((folder / kInUseFile).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // No lock file: a folder nobody could have held (or no folder at all).
    if (fd.get() < 0) return errno == ENOENT || errno == ENOTDIR ? std::optional<core::UniqueFd>(core::UniqueFd()) : std::nullopt;
    if (!lock(fd.get(), F_WRLCK, false)) return std::nullopt;
    return fd;
}

Result<void> fail(const std::string& what, const std::error_code& ec) { return make_error(what + ": " + ec.message()); }

// `from` copied into `to` (which does not exist yet), each file a hard link
// where the file system allows.
Result<void> copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directory(to, ec);
    if (ec) return fail("cannot create " + to.string(), ec);
    fs::recursive_directory_iterator it(from, ec);
    if (ec) return fail("cannot read " + from.string(), ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return fail("cannot read " + from.string(), ec);
        const auto target = to / it->path().lexically_relative(from);
        const auto status = it->symlink_status(ec);
        if (ec) return fail("cannot read " + it->path().string(), ec);
        if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target, ec);
        } else if (fs::is_directory(status)) {
            fs::create_directory(target, it->path(), ec);
        } else if (fs::is_regular_file(status)) {
            fs::create_hard_link(it->path(), target, ec);
            if (ec) fs::copy_file(it->path(), target, ec);
        } else {
            continue;  // no pipe or device is part of the server's files
        }
        if (ec) return fail("cannot copy " + it->path().string() + " to " + target.string(), ec);
    }
    return {};
}

Result<void> write_file(const fs::path& file, std::string_view text) {
    core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0) return make_error("cannot create " + file.string() + ": " + core::os_error_text(errno));
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd.get()) != 0)
        return make_error("cannot write " + file.string() + ": " + core::os_error_text(errno));
    return {};
}

}  // namespace

Result<VersionHold> hold_version_folder(const fs::path& folder, std::string_view version) {
    const auto missing = [&] {
        return make_error("the server's files of version " + std::string(version) + " are missing or incomplete in " +
                          folder.string() + ": install the package again");
    };
    for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
        core::UniqueFd fd(::open((folder / kInUseFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() < 0) {
            if (errno == ENOENT || errno == ENOTDIR) return missing();
            return make_error("cannot open " + (folder / kInUseFile).string() + ": " + core::os_error_text(errno));
        }
        // Only a removal or a replacement holds the write lock, and not for long.
        if (!lock(fd.get(), F_RDLCK, true))
            return make_error("cannot hold " + folder.string() + ": " + core::os_error_text(errno));
        // The folder taken may have been replaced or removed before the lock.
        struct stat held {}, now {};
        if (::fstat(fd.get(), &held) != 0 || ::stat((folder / kInUseFile).c_str(), &now) != 0 ||
            held.st_ino != now.st_ino || held.st_dev != now.st_dev)
            continue;
        if (!marked_whole(folder, version)) return missing();
        auto lock = std::make_unique<VersionHold::Lock>();
        lock->fd = std::move(fd);
        return VersionHold(std::move(lock));
    }
    return missing();
}

Result<void> install_version_folder(const fs::path& resources, const fs::path& versions, std::string_view version) {
    if (!valid_version(version)) return make_error("not a version: " + std::string(version));
    std::error_code ec;
    fs::create_directories(versions, ec);
    if (ec) return fail("cannot create " + versions.string(), ec);
    const auto target = versions / version;
    auto held = take_unused(target);
    // A whole folder of this version in use stays as it is: its instance runs on it.
    if (!held && marked_whole(target, version)) return {};

    const auto fresh = versions / (".new-" + std::string(version));
    fs::remove_all(fresh, ec);
    auto filled = copy_tree(resources, fresh);
    if (filled) filled = write_file(fresh / kInUseFile, "");
    if (filled) {
        ::sync();  // the copies are on disk before the marker says they are whole
        filled = write_file(fresh / kCompleteFile, marker_of(version));
    }
    if (!filled) {
        fs::remove_all(fresh, ec);
        return make_error("cannot make the folder of version " + std::string(version) + ": " +
                          filled.error().display());
    }
    if (fs::exists(fs::symlink_status(target, ec))) {
        // Under the write lock, so no start takes it meanwhile.
        const auto old = versions / (".old-" + std::string(version));
        fs::remove_all(old, ec);
        fs::rename(target, old, ec);
        if (ec) return fail("cannot replace " + target.string(), ec);
        fs::rename(fresh, target, ec);
        if (ec) return fail("cannot put " + fresh.string() + " in place", ec);
        fs::remove_all(old, ec);
        return {};
    }
    fs::rename(fresh, target, ec);
    if (ec) return fail("cannot put " + fresh.string() + " in place", ec);
    return {};
}

std::vector<std::string> prune_version_folders(const fs::path& versions, std::string_view keep) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(versions, ec);
    for (; !ec && it != fs::directory_iterator() && folders.size() < kMaxFolders; it.increment(ec))
        if (it->path().filename() != keep) folders.push_back(it->path());
    std::vector<std::string> lines;
    for (const auto& folder : folders) {
        const auto name = folder.filename().string();
        const bool leftover = name.starts_with(".new-") || name.starts_with(".old-");
        // An interrupted install's folder is nobody's: installs run one at a time, under dpkg's lock.
        auto held = leftover ? std::optional<core::UniqueFd>(core::UniqueFd()) : take_unused(folder);
        if (!held) {
            lines.push_back("version " + name + " is in use: kept until its instances have ended");
            continue;
        }
        fs::remove_all(folder, ec);
        if (ec)
            lines.push_back("cannot remove " + folder.string() + ": " + ec.message());
        else if (!leftover)
            lines.push_back("removed the files of version " + name + ", no longer in use");
    }
    return lines;
}

}  // namespace quillmeadow::supervisor
