/*
 * Ties the version watch to the running app. The resource folder gives the path to watch, and the
 * watch gets two callbacks: one emits the event and logs it, the other only logs. Each early
 * return leaves the app running without a watch.
 */
#include "update/update_notice.hpp"

#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "update/installed_version.hpp"
#include "update/version_watch.hpp"

namespace quillmeadow::update {

void start_update_notice(const shell::AppHandlePtr& app) {
    auto resources = app->resource_dir();
    if (!resources) {
        logging::warn("updates of the installed app will not be noticed: " + resources.error().display());
        return;
    }
    VersionWatchOptions options{*resources / "resources", std::string(kVersionFileName), std::string(kBuildVersion)};
    // Without the folder nothing is installed there to be updated; the missing
    // bundle is the supervisor's to report.
    std::error_code ec;
    if (!std::filesystem::is_directory(options.folder, ec)) return;
    // The app holds the watch and the watch holds this callback, so a strong pointer here would
    // close a circle and keep the app alive for good.
    std::weak_ptr<shell::AppHandle> weak = app;
    // `running` is copied here, before `options` is moved into the watch below.
    auto announce = [weak, running = options.running](const std::string& version) {
        auto app = weak.lock();
        if (!app) return;
        (void)app->emit(std::string(kAppUpdatedEvent), boost::json::value(version));  // failure reaches nobody
        logging::info("version " + version + " of the app is installed now (this instance is " + running +
                      "): the page is told (" + std::string(kAppUpdatedEvent) + ")");
    };
    auto report = [](const std::string& problem) { logging::warn("update watch: " + problem); };
    auto watch = VersionWatch::start(core::runtime(), std::move(options), std::move(announce), std::move(report));
    if (!watch) {
        logging::warn("updates of the installed app will not be noticed: " + watch.error().display());
        return;
    }
    app->values().manage(*watch);  // watched as long as the app lives
}

}  // namespace quillmeadow::update
