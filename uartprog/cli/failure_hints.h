// What a failure means and what to try, one line on standard error after the
// failure's own text (which stays as it is). The texts are built here from
// what the link and the sinks kept; printing them is one call.
#pragma once

#include <optional>
#include <string>

#include "common/part.h"
#include "uartprog/cli/guarded_link.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/image.h"
#include "uartprog/core/sinks.h"

namespace quell::uart::cli {

// Empty when there is nothing to add.
struct Hint {
    std::string text;
};

Hint load_failure(std::optional<Refusal> why, const Part& part);
Hint action_failure(ActionResult result, const GuardedLink& link, const std::string& port);

// Why an image that loaded must not be burned, if it must not: nothing in
// it, or a file of another format whose text or headers would be flashed.
std::optional<std::string> refuse_image(const Image& image, const std::string& path);

void print_hint(const Hint& hint);

}  // namespace quell::uart::cli
