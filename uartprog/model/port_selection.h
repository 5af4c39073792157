// The ports cb_com offers at start-up and the one it preselects.
#pragma once

#include <string>
#include <vector>

namespace quell::uart {

struct PortChoice {
    std::vector<std::string> items;
    int selected = -1;  // none: the selector's text is empty
    bool operator==(const PortChoice&) const = default;
};

// The system's ports in the system's order, then the ports named on the
// command line and the simulated chip's, each unless it is listed already.
// The first item is selected, then every item equal to the remembered name
// (compared exactly: com5 is not COM5); the simulated chip's port, when
// there is one, is what this run asked for and is selected over both.
PortChoice choose_port(const std::vector<std::string>& system_ports,
                       const std::vector<std::string>& extra_ports,
                       const std::string& simulated_port, const std::string& remembered);

}  // namespace quell::uart
