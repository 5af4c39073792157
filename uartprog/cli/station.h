// uartprog-cli --watch: a station burning each board as it appears on one
// of the ports given (or each simulated board as it attaches), until a
// stop signal. The watching itself is common/cli/station.h's; here are what
// a port's board is (its boot loader answers get_info) and how it is burned
// (as a production line burns a board).
#pragma once

#include <string_view>

#include "common/cli/records.h"
#include "uartprog/cli/command_line.h"
#include "uartprog/core/image.h"

namespace quell::uart::cli {

// Runs the station with the loaded `image`, `load_log` beginning each
// board's log; the exit status. `records`, when given, gets `run` first and
// then each board's records as they happen; `stamp` names the run's logs.
int run_station(const Options& options, const Image& image, std::string_view load_log,
                const quell::cli::RunRecord& run, const quell::cli::RunStamp& stamp,
                quell::cli::RecordWriter* records);

}  // namespace quell::uart::cli
