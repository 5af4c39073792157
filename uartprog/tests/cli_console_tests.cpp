// The console's progress bar: erased when its stage ends as planned, left on
// the terminal when a failure's text comes in the middle of it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "uartprog/cli/console_sink.h"

namespace {

using quell::uart::ConsoleSink;
using quell::uart::Stage;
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

    for (const char* failure :
         {"\r\n*** ERROR, Abort! ***\r\n", "**** Mismatch !!! addr=0040 exp=42 got=BD\r\n"}) {
        SCOPED_TRACE(failure);
        const Written failed = drive([failure](ConsoleSink& s) {
            s.on_event(StageStarted{Stage::Verify, 100});
            s.on_event(StageProgress{Stage::Verify, 40, 100});
            s.log_append(failure);
            s.log_append("-------------------------------------------\r\n");
        });
        // The bar's last drawing, then a line end: the terminal keeps it.
        const std::string last = "[############..................] 40/100 bytes\n";
        ASSERT_GE(failed.err.size(), last.size());
        EXPECT_EQ(failed.err.substr(failed.err.size() - last.size()), last);
        EXPECT_EQ(failed.out,
                  std::string(failure) + "-------------------------------------------\r\n");
    }
}

}  // namespace
