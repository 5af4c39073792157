#include "uartprog/model/port_selection.h"

#include <algorithm>

namespace quell::uart {

PortChoice choose_port(const std::vector<std::string>& system_ports,
                       const std::vector<std::string>& extra_ports,
                       const std::string& simulated_port, const std::string& remembered) {
    PortChoice choice;
    choice.items = system_ports;
    std::vector<std::string> extra = extra_ports;
    if (!simulated_port.empty()) extra.push_back(simulated_port);
    for (const std::string& port : extra) {
        if (std::find(choice.items.begin(), choice.items.end(), port) == choice.items.end()) {
            choice.items.push_back(port);
        }
    }
    const int count = static_cast<int>(choice.items.size());
    if (count > 0) choice.selected = 0;
    for (int i = 0; i < count; ++i) {
        if (choice.items[static_cast<std::size_t>(i)] == remembered) choice.selected = i;
    }
    if (!simulated_port.empty()) {
        const auto at = std::find(choice.items.begin(), choice.items.end(), simulated_port);
        choice.selected = static_cast<int>(at - choice.items.begin());
    }
    return choice;
}

}  // namespace quell::uart
