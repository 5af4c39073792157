// hidprog-cli --watch: a station updating each boot loader as it attaches
// (any with --all, or those named with --device), until a stop signal. The
// watching itself is common/cli/station.h's; here are what a board is (a
// node the boot loader search takes) and how it is updated (as a
// production line updates a board).
#pragma once

#include <cstdio>
#include <vector>

#include "common/clock.h"
#include "hidprog/cli/fleet_update.h"

namespace quell::hid::cli {

// Runs the station: `job` says the part, the image, the log folder and the
// output's options (its boards are not looked at); `named` the boards
// --device names, empty for --all. The exit status.
int run_station(const FleetJob& job, const std::vector<FleetBoard>& named,
                const PlatformFactory& platform, Clock& clock, std::FILE* out, std::FILE* err);

}  // namespace quell::hid::cli
