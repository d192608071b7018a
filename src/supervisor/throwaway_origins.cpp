/*
 * Deletes what pages stored under loopback origins and logs how each removal went; a failed
 * removal becomes a warning and is not returned to the caller. One path sweeps the origins found
 * on disk, the other removes the data of a single given port.
 */
#include "supervisor/throwaway_origins.hpp"

#include "logging/log.hpp"
#include "shell/policy/app_origins.hpp"
#include "shell/web_data/origin_data.hpp"
#include "supervisor/port_choice.hpp"

#include <string>

namespace quillmeadow::supervisor {

void remove_leftover_page_data(const std::filesystem::path& web_data, std::uint16_t usual_port) {
    // With usual port 4100 and data found for 4100, 4200 and 4300, where 4300 is being listened
    // on, only the data of 4200 goes. A failure with one origin does not stop the sweep.
    for (const auto& [port, data] : shell::find_page_data(web_data)) {
        // A port that is not free may be another instance's, serving its page now.
        if (port == usual_port || !port_free(port)) continue;
        if (auto removed = shell::remove_page_data(data); !removed)
            logging::warn("the page data an earlier start left at " + shell::server_origin_at(port) + " could not be removed: " +
                          removed.error().display());
        else
            logging::info("removed the page data an earlier start left at " + shell::server_origin_at(port));
    }
}

void remove_own_page_data(const std::filesystem::path& web_data, std::uint16_t port) {
    if (auto removed = shell::remove_page_data(web_data, port); !removed)
        logging::warn("the page data of this start's origin " + shell::server_origin_at(port) + " could not be removed: " +
                      removed.error().display());
    else
        logging::info("removed the page data of this start's origin " + shell::server_origin_at(port) +
                      ": its port was for this start only");
}

}  // namespace quillmeadow::supervisor
