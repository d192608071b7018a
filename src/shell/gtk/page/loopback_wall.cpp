/*
 * Compiles content rules through WebKit's filter store and keeps the latest successful result
 * installed on the attached content managers. Requested origin lists wait in `changes_` and are
 * handled from the front, with `compiling_` holding back new requests until the asynchronous save
 * reports to compiled(). That step swaps the filter in, tells the requester and moves on to the
 * next change. allow() and attach() must run on the main thread, as they share this state without
 * a lock.
 */
#include "shell/gtk/page/loopback_wall.hpp"

#include "logging/log.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page/loopback_rules.hpp"

#include <system_error>

namespace quillmeadow::shell::gtk {

namespace {

// A folder of this run's own, private to the user: in the user's runtime
// folder (memory, emptied at log-out) where there is one.
std::filesystem::path make_rules_folder() {
    for (const gchar* base : {g_get_user_runtime_dir(), g_get_tmp_dir()}) {
        GCharPtr folder(g_build_filename(base, "quillmeadow-rules-XXXXXX", nullptr));
        // g_mkdtemp_full replaces the X's in place, so the same buffer then holds the real path; a
        // base that fails gives way to the next.
        if (g_mkdtemp_full(folder.get(), 0700)) return folder.get();
    }
    return {};
}

std::string identifier(std::uint64_t serial) { return "loopback-wall-" + std::to_string(serial); }

}  // namespace

LoopbackWall::LoopbackWall() : folder_(make_rules_folder()) {
    if (folder_.empty()) logging::error("the loopback wall has no folder for its rules: nothing loads from the app's server");
    else store_ = webkit_user_content_filter_store_new(folder_.c_str());
}

LoopbackWall::~LoopbackWall() {
    for (auto* content : windows_) g_object_unref(content);
    if (in_force_) webkit_user_content_filter_unref(in_force_);
    if (store_) g_object_unref(store_);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void LoopbackWall::allow(std::vector<std::string> allowed, std::function<void(bool)> done) {
    expect_main_thread("loopback wall");
    changes_.push_back(Change{std::move(allowed), std::move(done)});
    if (!compiling_) compile_next();
}

void LoopbackWall::attach(WebKitUserContentManager* content) {
    expect_main_thread("loopback wall");
    // A window attached before the first rules are ready gets them in compiled(), since it is
    // already in `windows_`. The reference keeps the manager alive until the destructor.
    windows_.push_back(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)));
    if (in_force_) webkit_user_content_manager_add_filter(content, in_force_);
}

void LoopbackWall::compile_next() {
    // A change to what is in force already is in force at once.
    while (!changes_.empty() && in_force_ && changes_.front().allowed == in_force_allowed_) {
        Change change = std::move(changes_.front());
        changes_.pop_front();
        if (change.done) change.done(true);
    }
    if (changes_.empty()) return;
    if (!store_) return compiled(nullptr, "no folder for its rules");
    // The change stays at the front of the queue during the save; compiled() takes it off.
    compiling_ = true;
    const std::string rules = loopback_rules(changes_.front().allowed);
    GBytesPtr source(g_bytes_new(rules.data(), rules.size()));
    // Each save gets a fresh identifier, so that removing the old filter by id leaves the new one
    // in place.
    webkit_user_content_filter_store_save(
        store_, identifier(++serial_).c_str(), source.get(), nullptr,
        [](GObject* store, GAsyncResult* result, gpointer self) {
            GError* raw = nullptr;
            WebKitUserContentFilter* filter =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &raw);
            GErrorPtr error(raw);
            static_cast<LoopbackWall*>(self)->compiled(filter, error ? error->message : "no rules");
        },
        this);
}

void LoopbackWall::compiled(WebKitUserContentFilter* filter, const std::string& failure) {
    compiling_ = false;
    Change change = std::move(changes_.front());
    changes_.pop_front();
    if (filter) {
        // The new rules join before the old ones leave: no load is ever without a wall.
        const gchar* old_id = in_force_ ? webkit_user_content_filter_get_identifier(in_force_) : nullptr;
        for (auto* content : windows_) {
            webkit_user_content_manager_add_filter(content, filter);
            if (old_id) webkit_user_content_manager_remove_filter_by_id(content, old_id);
        }
        if (in_force_) webkit_user_content_filter_unref(in_force_);
        // The reference from the finished save is kept here and given up at the next swap or in
        // the destructor.
        in_force_ = filter;
        in_force_allowed_ = change.allowed;
    } else {
        // The previous filter, if there is one, stays in force.
        logging::error("the loopback wall's rules could not be made: " + failure);
    }
    if (change.done) change.done(filter != nullptr);
    compile_next();
}

}  // namespace quillmeadow::shell::gtk
