#include <gtest/gtest.h>

#include "uartprog/core/clock.h"
#include "uartprog/core/log.h"
#include "uartprog/tests/recording_sink.h"

namespace quell::uart {
namespace {

TEST(Clock, ElapsedIsWholeMicrosecondsTruncatedTowardZero) {
    EXPECT_EQ(clock_elapsed_us(1000, 1000), 0);
    EXPECT_EQ(clock_elapsed_us(0, 1999), 1);
    EXPECT_EQ(clock_elapsed_us(1999, 0), -1);
    EXPECT_EQ(clock_elapsed_us(0, 1'234'567'000), 1'234'567);
    EXPECT_EQ(clock_elapsed_us(5'000'000, 0), -5000);
}

TEST(Clock, DelayWaitsAtLeastTheTimeAsked) {
    for (std::int32_t us : {0, 1, 200, 10'000}) {
        ClockSample t0 = 0;
        ClockSample t1 = 0;
        clock_now(t0);
        delay_us(us);
        clock_now(t1);
        EXPECT_GE(clock_elapsed_us(t0, t1), us) << us << " us";
    }
}

TEST(Log, TextsLandExactlyAsFormattedWithoutLengthLimit) {
    test::RecordingSink sink;
    log_append(sink, "File size error !!");
    log_printf(sink, "read file: %s\r\n", "a.bin");
    const std::string long_text(2500, 'x');
    log_printf(sink, "%s|%d\n", long_text.c_str(), 42);
    EXPECT_EQ(sink.log, "File size error !!read file: a.bin\r\n" + long_text + "|42\n");
}

}  // namespace
}  // namespace quell::uart
