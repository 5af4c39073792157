// What a front end adds after a failure text: one line saying what the
// failure means and what to try. Pure: the facts come from the programmer
// (failed_exchange) and the link (last_failure, port_latency). Each line is
// returned without a program name or line end; an empty one means there is
// nothing to add.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"

namespace quell::uart {

// "get_info", "erase page", "program", ... as the hints name the commands.
std::string command_name(std::uint8_t command);

// Which command failed, at which address, and what its exchange code means.
// The link's failure tells a request that never left from one unanswered.
std::string exchange_hint(const FailedExchange& failed, const LinkFailure& link = {});

// Why the port would not open: permission, busy, no such port, ...;
// `list_ports` is how the platform lists its ports, for a name that leads
// nowhere.
std::string port_hint(const LinkFailure& failure, std::string_view list_ports);

// What the link did about the port's latency, for a verbose front end;
// nothing for a port that offers neither (a pseudo-terminal).
std::vector<std::string> latency_report(const PortLatency& latency);

// Said once when the latency timer stays above 1 ms: how long each reply
// may wait, and the command that lowers it.
std::string latency_warning(const PortLatency& latency);

}  // namespace quell::uart
