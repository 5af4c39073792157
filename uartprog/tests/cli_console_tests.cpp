// The console's progress bar: erased when its stage ends as planned, left on
// the terminal when a failure's text comes in the middle of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "uartprog/cli/console_sink.h"

namespace {

using quell::uart::ConsoleSink;
using quell::uart::Stage;
using quell::uart::StageFailed;
using quell::uart::StageFinished;
using quell::uart::StageProgress;
using quell::uart::StageStarted;

// What the sink wrote to each stream.
struct Written {
    std::string out;
    std::string err;
};

std::string contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buf[4096];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, got);
    std::fclose(file);
    return text;
}

template <typename Drive>
Written drive(Drive steps) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        ConsoleSink sink(out, err, true);
        steps(sink);
    }
    return {contents(out), contents(err)};
}

TEST(ConsoleSinkBar, IsErasedAfterAFinishedStageAndKeptWhenAFailureInterrupts) {
    const std::string erase = "\r\033[K";
    const Written finished = drive([](ConsoleSink& s) {
        s.on_event(StageStarted{Stage::Program, 100});
        s.on_event(StageProgress{Stage::Program, 100, 100});
        s.on_event(StageFinished{Stage::Program});
        s.log_append("program successful, elapsed time : 0.100\r\n");
    });
    ASSERT_GE(finished.err.size(), erase.size());
    EXPECT_EQ(finished.err.substr(finished.err.size() - erase.size()), erase);
    EXPECT_EQ(finished.out, "program successful, elapsed time : 0.100\r\n");

    // As the burn reports its failures: a failed exchange's stage fails
    // before the log's ABORT, a read-back's after the log names the byte;
    // and a failure with no stage event at all.
    const std::string abort = "\r\n*** ERROR, Abort! ***\r\n";
    const std::string mismatch = "**** Mismatch !!! addr=0040 exp=42 got=BD\r\n";
    const StageFailed read_failed{Stage::Verify, quell::uart::FailedExchange{0xAA, 0x40, -1}};
    const StageFailed read_back_differs{Stage::Verify, std::nullopt};
    struct Case {
        const char* name;
        std::string failure;
        std::optional<StageFailed> before;
        std::optional<StageFailed> after;
    };
    for (const Case& c : std::vector<Case>{
             {"abort, no stage event", abort, std::nullopt, std::nullopt},
             {"mismatch, no stage event", mismatch, std::nullopt, std::nullopt},
             {"exchange failed, then abort", abort, read_failed, std::nullopt},
             {"mismatch, then the stage failed", mismatch, std::nullopt, read_back_differs},
         }) {
        SCOPED_TRACE(c.name);
        const Written failed = drive([&c](ConsoleSink& s) {
            s.on_event(StageStarted{Stage::Verify, 100});
            s.on_event(StageProgress{Stage::Verify, 40, 100});
            if (c.before) s.on_event(*c.before);
            s.log_append(c.failure);
            if (c.after) s.on_event(*c.after);
            s.log_append("-------------------------------------------\r\n");
        });
        // The bar's last drawing, then one line end: the terminal keeps it.
        const std::string last = "[############..................] 40/100 bytes\n";
        ASSERT_GE(failed.err.size(), last.size());
        EXPECT_EQ(failed.err.substr(failed.err.size() - last.size()), last);
        EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
        EXPECT_EQ(failed.out, c.failure + "-------------------------------------------\r\n");
    }
}

}  // namespace
