// What a failure means and what to try, one line on standard error after the
// failure's own text (which stays as it is). The exchange and port reasons
// are the core's (uartprog/core/hints.h); the command line adds those only
// it can give. Printing them is one call.
#pragma once

#include <optional>
#include <string>

#include "common/part.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/image.h"
#include "uartprog/core/sinks.h"

namespace quell::uart::cli {

// Empty when there is nothing to add.
struct Hint {
    std::string text;
};

Hint load_failure(const std::optional<ImageRefused>& refusal, const Part& part);
Hint action_failure(ActionResult result, const UartProgrammer& programmer,
                    const LinkFailure& link_failure);
// A command beside the burn (read, verify, erase, erase-pages,
// blank-check) that ended as `outcome`; `read_out` is a read's OUT.
Hint command_failure(const std::string& command, const CommandOutcome& outcome,
                     const UartProgrammer& programmer, const LinkFailure& link_failure,
                     const std::string& read_out);

// Why an image that loaded must not be burned, if it must not: nothing in
// it, so that a burn would only erase the chip.
std::optional<std::string> refuse_image(const Image& image, const std::string& path);

void print_hint(const Hint& hint);

}  // namespace quell::uart::cli
