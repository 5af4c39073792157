// The report-descriptor parser on descriptors a device could send: anything
// at all, of any length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness_check.h"
#include "hidprog/core/report_descriptor.h"

namespace {
constexpr const char* kHarness = "report_descriptor";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quell::hid;
    std::vector<HidCaps> collections;
    DescriptorError error;
    const bool ok = parse_report_descriptor(data, size, collections, error);

    // A descriptor is taken with at least one interface, or refused with
    // none and a reason that points into it.
    QUELL_FUZZ_EXPECT(kHarness, ok != collections.empty());
    if (!ok) {
        QUELL_FUZZ_EXPECT(kHarness, !error.what.empty());
        QUELL_FUZZ_EXPECT(kHarness, error.offset <= size);
    }
    for (const HidCaps& caps : collections) {
        const std::string text = format_caps(caps);
        QUELL_FUZZ_EXPECT(kHarness, std::count(text.begin(), text.end(), '\n') == 15);
        QUELL_FUZZ_EXPECT(kHarness, text.back() == '\n');
    }
    return 0;
}
