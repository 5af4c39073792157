/*
 * Turns a failure record into one sentence, worded from what the target is when refused, otherwise
 * from the errno value.
 */
#include "common/whole_file.h"

#include "common/system_error_text.h"

namespace quell {

std::string whole_file_failure_text(const std::string& path, const WholeFileFailure& failure) {
    if (failure.call == "refused") return path + " is " + failure.what + ": it was left as it is";
    return "cannot write " + path + " (" + failure.call + "): " + errno_text(failure.error_number);
}

}  // namespace quell
