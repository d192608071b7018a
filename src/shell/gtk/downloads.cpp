/*
 * Takes over the downloads of a web context: it reserves a free file name, lets the engine fill
 * that file and reports how it ended. Each started download gets a heap-allocated record that its
 * three handlers share. The destination handler sets the record's path, and an empty path tells
 * the other two that there is nothing to report, either because no name was reserved or because
 * the failure was already told.
 */
#include "shell/gtk/downloads.hpp"

#include "logging/log.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/navigation_rules.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace quillmeadow::shell::gtk {

namespace {

namespace fs = std::filesystem;

// Bounds the search for a free name: the plain name and the numbers 1 to 1000 make at most 1001
// attempts.
constexpr int kMaxNumberedNames = 1000;

fs::path download_folder() {
    // GLib returns null when the user has no download folder configured.
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    return fs::path(g_get_home_dir()) / "Downloads";
}

// The suggested name as one plain file name: no folders, nothing hidden.
std::string plain_name(const char* suggested) {
    std::string name = suggested ? suggested : "";
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative, so
    // below 0x20, and become underscores. As an example, "../a/b.txt" turns into ".._a_b.txt" here
    // and loses its leading dots in the next loop, leaving "_a_b.txt".
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
    // Reached with an empty name when nothing was suggested or it held only dots and spaces.
    return name.empty() ? "download" : name;
}

// "note.md", then "note (1).md", "note (2).md", ... : the first that can be
// created, created empty here (O_EXCL) so nothing else takes it meanwhile.
std::optional<fs::path> reserve_free_name(const fs::path& folder, const std::string& name) {
    const fs::path plain(name);
    // Only the last extension is split off, so a second "a.tar.gz" becomes "a.tar (1).gz".
    const std::string stem = plain.stem().string(), ext = plain.extension().string();
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        const fs::path candidate = folder / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            // The descriptor is closed but the empty file stays: it is what holds the name until
            // the engine writes to it.
            return candidate;
        }
        // Only a taken name is worth trying the next number; an error such as a missing folder or
        // a denied write would meet the other names as well.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

struct Download {
    std::function<void(const std::string&)> notice;
    std::string from;  // the origin it came from, for the log
    fs::path path;     // the name reserved for it
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    expect_main_thread("decide-destination");
    auto& d = *static_cast<Download*>(data);
    const fs::path folder = download_folder();
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, opening a file in it fails
    // and no name is reserved.
    fs::create_directories(folder, ec);
    auto reserved = reserve_free_name(folder, plain_name(suggested));
    if (!reserved) {
        logging::warn("download from " + d.from + " cancelled: no free name in " + folder.string());
        webkit_download_cancel(download);
        // TRUE tells the engine that the destination has been dealt with, here by cancelling.
        return TRUE;
    }
    d.path = *reserved;
    // The file is ours, created empty a moment ago: the download may fill it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, d.path.c_str());
    logging::info("download from " + d.from + " started: " + d.path.string());
    return TRUE;
}

void on_finished(WebKitDownload*, gpointer data) {
    auto& d = *static_cast<Download*>(data);
    if (d.path.empty()) return;  // failed or cancelled before it had a name
    logging::info("download finished: " + d.path.string());
    d.notice("Saved \u201c" + d.path.filename().string() + "\u201d in " + d.path.parent_path().string());
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto& d = *static_cast<Download*>(data);
    if (d.path.empty()) return;
    // Nothing half-written stays under the name.
    std::error_code ec;
    // The error-code overload does not throw when the file cannot be removed; an exception must
    // not pass through GLib's C code.
    fs::remove(d.path, ec);
    logging::warn("download failed: " + d.path.string() + ": " + (error ? error->message : "unknown error"));
    d.notice("Could not save \u201c" + d.path.filename().string() + "\u201d");
    d.path.clear();  // "finished" follows "failed"
}

using Notice = std::function<void(const std::string&)>;

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer notice) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // The record holds its own copy of the notice function, so it does not depend on the context's
    // handler staying connected.
    auto* d = new Download{*static_cast<Notice*>(notice), origin_for_log(uri ? uri : ""), {}};
    // Only this connection carries the function that deletes the record, so it is freed once, when
    // the handler goes with the download. The two connections below borrow the same pointer.
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination), d,
                          [](gpointer q, GClosure*) { delete static_cast<Download*>(q); }, GConnectFlags{});
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);
}

}  // namespace

void manage_downloads(WebKitWebContext* context, std::function<void(const std::string& text)> notice) {
    // The function is moved to the heap because the signal outlives this call; it is deleted when
    // the handler is disconnected.
    g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started), new Notice(std::move(notice)),
                          [](gpointer p, GClosure*) { delete static_cast<Notice*>(p); }, GConnectFlags{});
}

}  // namespace quillmeadow::shell::gtk
