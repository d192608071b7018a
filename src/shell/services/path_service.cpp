/*
 * Answers the pages' path commands, by looking up a well-known folder or by computing on the path
 * text. Each handler reads its arguments through helpers that reject the call themselves on bad
 * input, then resolves with a string or a boolean. The commands hold no shared state, and
 * normalizing is lexical: it neither follows symbolic links nor needs the path to exist.
 */
#include "core/executable_dir.hpp"
#include "core/user_dirs.hpp"
#include "shell/host/command_args.hpp"
#include "shell/services/portable_services.hpp"

#include <filesystem>

namespace quillmeadow::shell {

namespace fs = std::filesystem;

namespace {

// Well-known folders by the names pages use for them, per the XDG base
// directories, as the shell finds its own; nothing for an unknown name.
std::optional<std::optional<fs::path>> well_known(const std::string& name) {
    if (name == "home") return home_dir();
    if (name == "data" || name == "localData") return data_home();
    if (name == "config") return config_home();
    if (name == "cache") return cache_home();
    if (name == "temp") return fs::temp_directory_path();
    // The outer optional tells whether the name is known, the inner one whether its folder was
    // found. A missing executable folder therefore leaves only the inner one empty, and
    // resolve_directory words its refusal accordingly.
    if (name == "resource") {
        auto dir = executable_dir();
        return dir ? std::optional<fs::path>(*dir) : std::nullopt;
    }
    return std::nullopt;
}

// An empty result means either an empty list or a rejected call, so callers must check
// call.reply.answered() before going on.
std::vector<std::string> string_list(CommandCall& call, const char* key) {
    std::vector<std::string> out;
    const auto* v = require_arg(call, key);
    if (!v) return out;
    const auto* list = v->if_array();
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        if (!(*list)[i].is_string()) break;
        out.emplace_back((*list)[i].get_string());
    }
    // The loop stops at the first element that is not a string, which leaves the sizes unequal:
    // ["a", 1, "b"] yields one string against three elements and is rejected whole.
    if (!list || out.size() != list->size()) {
        reject_invalid_arg(call, key, "expected a list of strings");
        return {};
    }
    return out;
}

using PathFn = std::function<boost::json::value(const fs::path&)>;

// Wraps a function of one path as a command; when "path" is missing or not a string, string_arg
// has already rejected the call and fn is not run.
ServiceCommand on_path(PathFn fn) {
    return [fn](CommandCall& call) {
        if (auto p = string_arg(call, "path")) call.reply.resolve(fn(fs::path(*p)));
    };
}

}  // namespace

InstalledService path_service() {
    InstalledService s{"path", nullptr, {}};
    s.commands["resolve_directory"] = [](CommandCall& call) {
        auto dir = string_arg(call, "directory");
        if (!dir) return;
        auto known = well_known(*dir);
        if (!known || !*known) {
            // A known name whose folder cannot be found (no absolute $HOME, say) is no place to guess.
            call.reply.reject(boost::json::value((known ? "the folder is not known: " : "unknown directory ") + *dir));
            return;
        }
        auto& base = *known;
        const auto* json = std::get_if<boost::json::value>(&call.args);
        // string_arg succeeded above, so the arguments are known to be a JSON object and need no
        // check here. "path" is optional: if absent or not a string, the folder itself is the
        // answer.
        const auto* extra = json->as_object().if_contains("path");
        if (extra && extra->is_string()) *base /= std::string(extra->get_string());
        call.reply.resolve(boost::json::value(base->lexically_normal().string()));
    };
    s.commands["resolve"] = [](CommandCall& call) {
        auto parts = string_list(call, "paths");
        if (call.reply.answered()) return;
        // Parts are applied from left to right onto the working directory, and an absolute part
        // replaces all before it: "/a", "b", "/c" gives "/c". An empty list gives the working
        // directory.
        fs::path out = fs::current_path();
        for (const auto& p : parts) out /= p;
        call.reply.resolve(boost::json::value(out.lexically_normal().string()));
    };
    s.commands["join"] = [](CommandCall& call) {
        auto parts = string_list(call, "paths");
        if (call.reply.answered()) return;
        // Starts from an empty path, so relative parts stay relative: "a", "..", "b" gives "b".
        fs::path out;
        for (const auto& p : parts) out /= p;
        call.reply.resolve(boost::json::value(out.lexically_normal().string()));
    };
    s.commands["normalize"] = on_path([](const fs::path& p) { return boost::json::value(p.lexically_normal().string()); });
    s.commands["dirname"] = on_path([](const fs::path& p) { return boost::json::value(p.parent_path().string()); });
    s.commands["basename"] = on_path([](const fs::path& p) { return boost::json::value(p.filename().string()); });
    s.commands["extname"] = on_path([](const fs::path& p) {
        auto ext = p.extension().string();
        // The leading dot is dropped, so "a.tar.gz" gives "gz". The empty case is kept apart
        // because substr(1) throws on an empty string.
        return boost::json::value(ext.empty() ? ext : ext.substr(1));
    });
    s.commands["is_absolute"] = on_path([](const fs::path& p) { return boost::json::value(p.is_absolute()); });
    return s;
}

}  // namespace quillmeadow::shell
