// What hidprog-cli adds on standard error after a failure message: what the
// failure means and what to try, from the reason the session kept and from
// the nodes the Linux transport was refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hidprog/core/transport.h"

namespace quell::hid::cli {

struct FailureFacts {
    HidFailure failure;  // the session's last_failure()
    // The operation found no boot loader (the time-out box, or a report
    // that could not go out because nothing was open).
    bool no_boot_loader = false;
    // Nodes refused for lack of permission during the search.
    std::vector<std::string> nodes_denied;
    // The command's FILE or OUT: a failed call on it is the file's, not the
    // device's, though both may read "open PATH".
    std::string file_path;
    // The device node the command named (--device); empty: none was named.
    std::string node;
    // The image held no byte: nothing was sent.
    bool empty_image = false;
    // The image was larger than the part's flash of `flash_size` bytes.
    bool too_large = false;
    std::size_t flash_size = 0;
    // The image offset where the read-back first differed.
    std::optional<std::uint32_t> mismatch_address;
};

// The lines to print, each without "hidprog-cli: " and line feed; the first
// says what went wrong, the rest only add nodes.
std::vector<std::string> failure_hints(const FailureFacts& facts);

// Where the chip count could not look, for update, reconnect and
// count-chips: a count, then one line per device; nothing when it reached
// every device.
std::vector<std::string> unreachable_lines(const std::vector<std::string>& devices);

}  // namespace quell::hid::cli
