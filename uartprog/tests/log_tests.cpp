/*
 * Checks that plain and formatted log text reach one sink in call order, with nothing added
 * between and nothing cut off.
 */
#include <gtest/gtest.h>

#include "uartprog/core/log.h"
#include "uartprog/tests/recording_sink.h"

namespace quell::uart {
namespace {

TEST(Log, TextsLandExactlyAsFormattedWithoutLengthLimit) {
    test::RecordingSink sink;
    log_append(sink, "File size error !!");
    log_printf(sink, "read file: %s\r\n", "a.bin");
    // Long enough that a 2048-byte formatting buffer would cut it.
    const std::string long_text(2500, 'x');
    log_printf(sink, "%s|%d\n", long_text.c_str(), 42);
    EXPECT_EQ(sink.log, "File size error !!read file: a.bin\r\n" + long_text + "|42\n");
}

}  // namespace
}  // namespace quell::uart
