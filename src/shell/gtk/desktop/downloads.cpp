#include "shell/gtk/desktop/downloads.hpp"

#include "core/os_error.hpp"
#include "logging/log.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page/user_activation.hpp"
#include "shell/policy/navigation_rules.hpp"
#include "shell/policy/rate_limit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace quillmeadow::shell::gtk {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMaxNumberedNames = 1000;
// What " (1000)" adds to a name.
constexpr std::size_t kNumberingBytes = 7;
// An extension longer than this is taken as part of the name when a name is cut.
constexpr std::size_t kExtensionMax = 16;
// A download this soon after the user pressed a key or a button in the window
// is the user's; others (a page saving files on its own) are few a minute.
constexpr auto kGestureLifetime = std::chrono::seconds(5);
constexpr std::size_t kUnaskedPerMinute = 3;

fs::path download_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    return fs::path(g_get_home_dir()) / "Downloads";
}

std::size_t name_max(const fs::path& folder) {
    const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 && max < 4096 ? static_cast<std::size_t>(max) : 255;
}

// At most `bytes` of `text`, not cutting a UTF-8 sequence in two.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string fitting_name(const char* suggested, std::size_t max_bytes) {
    std::string name = suggested ? suggested : "";
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
    if (name.empty()) name = "download";
    const std::size_t budget = max_bytes > kNumberingBytes ? max_bytes - kNumberingBytes : 1;
    if (name.size() <= budget) return name;
    // Too long for the folder: the name is cut, the extension kept.
    const auto dot = name.rfind('.');
    const std::string ext = dot != std::string::npos && dot > 0 && name.size() - dot <= kExtensionMax ? name.substr(dot) : "";
    return utf8_prefix(name.substr(0, name.size() - ext.size()), budget - ext.size()) + ext;
}

namespace {

// "note.md", then "note (1).md", "note (2).md", ... : the first that can be
// created, created empty here (O_EXCL) so nothing else takes it meanwhile.
std::optional<fs::path> reserve_free_name(const fs::path& folder, const std::string& name) {
    const fs::path plain(name);
    const std::string stem = plain.stem().string(), ext = plain.extension().string();
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        const fs::path candidate = folder / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

using Notice = std::function<void(const std::string&)>;

struct Downloads {
    Notice notice;
    RateLimit unasked;  // downloads without a gesture
};

struct Download {
    Downloads& all;
    std::string from;  // the origin it came from, for the log
    bool asked;        // the user acted in the window just before
    fs::path path;     // the name reserved for it
    fs::path staging;  // the private folder the engine writes it in
};

void remove_staging(Download& d) {
    std::error_code ec;
    if (!d.staging.empty()) fs::remove_all(d.staging, ec);
    d.staging.clear();
}

void refuse(WebKitDownload* download, Download& d, const std::string& name, const std::string& why) {
    logging::warn("download from " + d.from + " refused: " + why);
    d.all.notice("Could not save \u201c" + name + "\u201d");
    webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    expect_main_thread("decide-destination");
    auto& d = *static_cast<Download*>(data);
    const fs::path folder = download_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string name = fitting_name(suggested, name_max(folder));
    if (!d.asked && !d.all.unasked.take()) {
        refuse(download, d, name, "too many downloads without a click");
        return TRUE;
    }
    auto reserved = reserve_free_name(folder, name);
    // The engine writes into a folder of ours that nothing else can have
    // planted a file or a link in; the file takes its name when it is whole.
    std::string staging = (folder / ".quillmeadow-download-XXXXXX").string();
    if (!reserved || !::mkdtemp(staging.data())) {
        if (reserved) fs::remove(*reserved, ec);
        refuse(download, d, name, reserved ? "cannot write in " + folder.string() : "no free name in " + folder.string());
        return TRUE;
    }
    d.path = *reserved;
    d.staging = staging;
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, (d.staging / "download").c_str());
    logging::info("download from " + d.from + " started: " + d.path.string());
    return TRUE;
}

void fail(Download& d, const std::string& why) {
    std::error_code ec;
    fs::remove(d.path, ec);  // nothing half-written stays under the name
    remove_staging(d);
    logging::warn("download failed: " + d.path.string() + ": " + why);
    d.all.notice("Could not save \u201c" + d.path.filename().string() + "\u201d");
    d.path.clear();  // "finished" follows "failed"
}

void on_finished(WebKitDownload*, gpointer data) {
    auto& d = *static_cast<Download*>(data);
    if (d.path.empty()) return;  // failed or cancelled before it had a name
    // The user's alone, like everything the app keeps; over the empty file
    // reserved for it (a link in the way is replaced, never followed).
    const auto staged = d.staging / "download";
    if (::chmod(staged.c_str(), 0600) != 0 || ::rename(staged.c_str(), d.path.c_str()) != 0)
        return fail(d, core::os_message(errno));
    remove_staging(d);
    logging::info("download finished: " + d.path.string());
    d.all.notice("Saved \u201c" + d.path.filename().string() + "\u201d in " + d.path.parent_path().string());
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto& d = *static_cast<Download*>(data);
    if (d.path.empty()) return;
    fail(d, error ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer all) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    WebKitWebView* view = webkit_download_get_web_view(download);
    const auto* gesture = view ? last_user_activation(view) : nullptr;
    const bool asked = gesture && Clock::now() - gesture->at <= kGestureLifetime;
    auto* d = new Download{*static_cast<Downloads*>(all), origin_for_log(uri ? uri : ""), asked, {}, {}};
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination), d,
                          [](gpointer q, GClosure*) {
                              auto* d = static_cast<Download*>(q);
                              remove_staging(*d);
                              delete d;
                          },
                          GConnectFlags{});
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);
}

}  // namespace

void manage_downloads(WebKitWebContext* context, std::function<void(const std::string& text)> notice) {
    g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started),
                          new Downloads{std::move(notice), {kUnaskedPerMinute, std::chrono::minutes(1)}},
                          [](gpointer p, GClosure*) { delete static_cast<Downloads*>(p); }, GConnectFlags{});
}

}  // namespace quillmeadow::shell::gtk
