// What a harness does when the code under test breaks a promise its header
// makes: say which, then abort, so that libFuzzer keeps the input as a crash
// and the corpus replay fails.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace quell::fuzz {

[[noreturn]] inline void broken_promise(const char* harness, const char* what) {
    std::fprintf(stderr, "%s: %s\n", harness, what);
    std::abort();
}

}  // namespace quell::fuzz

#define QUELL_FUZZ_EXPECT(harness, condition) \
    ((condition) ? static_cast<void>(0) : ::quell::fuzz::broken_promise(harness, #condition))
