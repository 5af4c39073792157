// Runs a program of the build (hidprog-cli) as a child of the test, so that
// it meets the test's emulated devices: it inherits umockdev's preload and
// the testbed's folder, and its ioctls reach this process's handlers.
#pragma once

#include <string>
#include <vector>

namespace quell::hid::emul {

struct ChildResult {
    int exit_status = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
    bool started = false;
    // The child could not give up file-permission overrides (see below).
    bool could_not_drop_overrides = false;
};

// With `as_a_user`, the child gives up root's file-permission overrides for
// good before it starts, so that a node made unreadable refuses it too.
ChildResult run_child(const std::string& program, const std::vector<std::string>& arguments,
                      bool as_a_user = false);

}  // namespace quell::hid::emul
