// The serial ports the system knows, from libserialport.

#include <libserialport.h>

#include "uartprog/core/com_link.h"

namespace quell::uart {

std::vector<std::string> com_list_ports() {
    std::vector<std::string> names;
    sp_port** ports = nullptr;
    // A failure leaves the list empty; the window shows no error for it.
    if (sp_list_ports(&ports) != SP_OK || ports == nullptr) return names;
    for (sp_port** p = ports; *p != nullptr; ++p) {
        const char* name = sp_get_port_name(*p);
        if (name != nullptr) names.emplace_back(name);
    }
    sp_free_port_list(ports);
    return names;
}

}  // namespace quell::uart
