// The port for this start: the recorded one or the usual choice, and what
// the next start finds recorded.
#include "logging/log.hpp"
#include "supervisor/preferred_port.hpp"

#include <string>

namespace quillmeadow::supervisor {

Result<std::uint16_t> choose_server_port(const PreferredPort* preferred, const PortDraw& draw) {
    const auto record = preferred ? preferred->read_record() : PreferredPort::Record{};
    if (record.port && port_free(*record.port)) return *record.port;
    auto port = choose_port(draw);
    if (record.port && port) {
        // The usual origin is back at the next start; the page's data is out of sight until then.
        logging::warn("the app's usual port " + std::to_string(*record.port) + " is taken: its saved data is not in " +
                      "reach until the next start");
    }
    // A taken port keeps its record; one that could not be read for a passing reason too.
    if (port && preferred && record.replaceable) {
        const bool recorded = preferred->record(*port).has_value();  // without a record the next start chooses anew
        if (record.damaged)
            logging::warn(std::string("the record of the app's usual port could not be used: ") +
                          (recorded ? "replaced" : "left as it is"));
    }
    return port;
}

}  // namespace quillmeadow::supervisor
