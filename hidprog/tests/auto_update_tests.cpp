// Auto Update against the simulated boot loader on a virtual clock: the
// connection attempts, the phases and their reports, the retry, the progress
// bar, and every way it can end.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "hidprog/tests/session_fixture.h"

namespace quell::hid::test {
namespace {

using quell::testing::TempDir;

struct UpdateRig {
    explicit UpdateRig(const quell::Part& part = QUELLARD,
                       std::initializer_list<const char*> faults = {})
        : rig(part, faults) {}

    // Runs the update of `image`, given as the path field.
    void update(const std::string& image) {
        const std::string path = dir.write("image.bin", image);
        rig.session.set_file_path(path);
        rig.sinks.controls.m_strFilePath = path;
        rig.session.OnAutoUpdate();
    }

    TempDir dir;
    SessionRig rig;
};

std::vector<std::uint8_t> padded(const std::string& image, const quell::Part& part) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(part.flash_size), 0xFF);
    std::copy(image.begin(), image.end(), bytes.begin());
    return bytes;
}

TEST(AutoUpdate, ProgramsTheWholeImageInItsPhasesAndEndsWithTheOkMessage) {
    for (const quell::Part& part : {QUELLINE, QUELLARD}) {
        SCOPED_TRACE(part.name);
        UpdateRig u(part);
        const std::string image = counting_bytes(static_cast<std::size_t>(part.flash_size));
        u.update(image);
        SessionRig& rig = u.rig;
        ASSERT_EQ(rig.sinks.boxes.size(), 1U);
        EXPECT_EQ(rig.sinks.boxes[0].text, "ButtonAuto Function OK !");
        EXPECT_EQ(rig.sinks.boxes[0].icon, MessageIcon::Information);
        EXPECT_EQ(rig.transport.boot_loader().flash(), padded(image, part));
        EXPECT_TRUE(rig.transport.boot_loader().exited());

        const std::size_t blocks = static_cast<std::size_t>(part.flash_size) / 256;
        const auto& reports = rig.received();
        ASSERT_EQ(reports.size(), 1 + blocks + blocks + 1 + 1);
        EXPECT_EQ(reports.front()[1], 0xA7);
        for (std::size_t n = 0; n < blocks; ++n) {
            EXPECT_EQ(reports[1 + n][1], 0xA8);
            EXPECT_EQ(reports[1 + n][4], n);
            EXPECT_EQ(reports[1 + blocks + n][1], 0xAA);
            EXPECT_EQ(reports[1 + blocks + n][4], n);
        }
        EXPECT_EQ(reports[1 + 2 * blocks][0], 2) << "the short write";
        EXPECT_EQ(reports.back()[1], 0xA9);

        // Four holds, three settles of 100 ms and 100 ms before the exit.
        EXPECT_EQ(rig.transport.opens_made(), 4);
        EXPECT_EQ(rig.clock.now_ms(), 400);
        EXPECT_EQ(rig.walk.walks(), 0);
        EXPECT_EQ(rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(rig.transport.open_handle_count(), 0);
        const std::vector<std::string> ending(rig.sinks.events.end() - 3, rig.sinks.events.end());
        EXPECT_EQ(ending, (std::vector<std::string>{"box ButtonAuto Function OK !", "take fields",
                                                    "enable buttons"}));
    }
}

TEST(AutoUpdate, MovesTheProgressBarToTheTablesPositions) {
    struct Case {
        const quell::Part& part;
        int high, after_write;
    };
    for (const Case& c : {Case{QUELLINE, 138, 74}, Case{QUELLARD, 266, 138}}) {
        SCOPED_TRACE(c.part.name);
        UpdateRig u(c.part);
        u.update("fw");
        const auto& events = u.rig.sinks.events;
        const std::vector<std::string> opening(events.begin(), events.begin() + 5);
        EXPECT_EQ(opening,
                  (std::vector<std::string>{"range 0 " + std::to_string(c.high), "position 0",
                                            "step 1", "show fields", "disable buttons"}));
        const auto& p = u.rig.sinks.positions;
        const std::size_t blocks = static_cast<std::size_t>(c.part.flash_size) / 256;
        ASSERT_EQ(p.size(), 2 + 2 * blocks);
        EXPECT_EQ(p[1], 10) << "after the erase";
        EXPECT_EQ(p[1 + blocks], c.after_write) << "after the last write block";
        // The last verify block reaches the end, and the bar stays there
        // through the first word and the exit.
        EXPECT_EQ(p.back(), c.high);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    }
}

TEST(AutoUpdate, HoldsTheFirstWordBackAndWritesItLastWithoutReadingItBack) {
    UpdateRig u;
    const std::string image = "\x11\x22\x33\x44" + std::string(60, '\x55');
    u.update(image);
    const auto& reports = u.rig.received();
    const auto& block0 = reports[1];
    EXPECT_EQ(std::vector<std::uint8_t>(block0.begin() + 12, block0.begin() + 16),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(block0[16], 0x55);
    const auto& short_write = reports[reports.size() - 2];
    std::vector<std::uint8_t> first_word(32, 0xFF);
    first_word[0] = 0x11, first_word[1] = 0x22, first_word[2] = 0x33, first_word[3] = 0x44;
    EXPECT_EQ(std::vector<std::uint8_t>(short_write.begin(), short_write.begin() + 12),
              (std::vector<std::uint8_t>{2, 0xA8, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, short_write[11]}));
    EXPECT_EQ(std::vector<std::uint8_t>(short_write.begin() + 12, short_write.begin() + 44),
              first_word);
    EXPECT_EQ(reports.back()[1], 0xA9) << "nothing between the short write and the exit";
    EXPECT_EQ(u.rig.transport.boot_loader().flash(), padded(image, QUELLARD));
}

TEST(AutoUpdate, AFourByteImageWritesOnlyErasedBytesUntilTheShortWrite) {
    UpdateRig u(QUELLINE);
    u.update("\x01\x02\x03\x04");
    EXPECT_EQ(u.rig.sinks.box_texts(), (std::vector<std::string>{"ButtonAuto Function OK !"}));
    const auto& reports = u.rig.received();
    for (std::size_t n = 1; n <= 128; ++n)
        EXPECT_TRUE(std::all_of(reports[n].begin() + 12, reports[n].end(),
                                [](std::uint8_t b) { return b == 0xFF; }))
            << "block " << n - 1;
    EXPECT_EQ(u.rig.transport.boot_loader().flash(), padded("\x01\x02\x03\x04", QUELLINE));
}

TEST(AutoUpdate, FindsABootLoaderThatAppearsAfterFiveSeconds) {
    UpdateRig u(QUELLARD, {"appear-after:5000"});
    u.update("firmware");
    EXPECT_EQ(u.rig.walk.walks(), 1);
    EXPECT_EQ(u.rig.sinks.box_texts(), (std::vector<std::string>{"ButtonAuto Function OK !"}));
    // Found by the fifth attempt, then the 400 ms of the phases.
    EXPECT_EQ(u.rig.clock.now_ms(), 5400);
}

TEST(AutoUpdate, WithNoBootLoaderTimesOutAfterElevenAttemptsWithoutOpeningTheFile) {
    UpdateRig u(QUELLARD, {"absent"});
    // No such file: had it been opened, "Open file error !!" would show.
    u.rig.session.set_file_path(u.dir.path("missing.bin"));
    u.rig.session.OnAutoUpdate();
    EXPECT_EQ(u.rig.walk.walks(), 1);
    std::vector<std::int64_t> searches;
    for (const auto& call : u.rig.calls("enumerate")) searches.push_back(call.at_ms);
    std::vector<std::int64_t> expected{0};
    for (int attempt = 1; attempt <= 11; ++attempt)
        expected.push_back(std::int64_t{attempt} * 1000);
    EXPECT_EQ(searches, expected);
    ASSERT_EQ(u.rig.sinks.boxes.size(), 1U);
    EXPECT_EQ(u.rig.sinks.boxes[0].text, "Time Out !! Please check device and try again.");
    EXPECT_EQ(u.rig.sinks.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(u.rig.sinks.boxes[0].owner, MessageOwner::Dialog);
    EXPECT_EQ(u.rig.sinks.events.back(), "enable buttons");
}

TEST(AutoUpdate, OpensTheImageOnlyOnceConnectedAndTouchesNoChipWhenItIsMissing) {
    UpdateRig u;
    u.rig.session.set_file_path(u.dir.path("missing.bin"));
    u.rig.session.OnAutoUpdate();
    EXPECT_EQ(u.rig.sinks.box_texts(), (std::vector<std::string>{"Open file error !!"}));
    EXPECT_EQ(u.rig.calls("open").size(), 1U);
    EXPECT_TRUE(u.rig.calls("set feature").empty());
}

TEST(AutoUpdate, RefusesAnImageOneByteOverTheLimitBeforeTheErase) {
    struct Case {
        const quell::Part& part;
        std::size_t size;
        const char* box;
    };
    for (const Case& c : {Case{QUELLINE, 32768, "ButtonAuto Function OK !"},
                          Case{QUELLINE, 32769, "File size error !!"},
                          Case{QUELLARD, 65536, "ButtonAuto Function OK !"},
                          Case{QUELLARD, 65537, "File size error !!"}}) {
        SCOPED_TRACE(std::string(c.part.name) + " " + std::to_string(c.size));
        UpdateRig u(c.part);
        u.update(std::string(c.size, '\x5A'));
        EXPECT_EQ(u.rig.sinks.box_texts(), (std::vector<std::string>{c.box}));
        if (std::string(c.box) == "File size error !!") {
            EXPECT_TRUE(u.rig.received().empty());
        }
    }
}

TEST(AutoUpdate, RetriesAFailedSendOnceAfterCloseOneSecondAndReopenWithTheSameBlock) {
    // Send 5 is the write of block 3; send 260 the read request of block 2.
    for (const char* fault : {"send-fails:5", "send-fails:260"}) {
        SCOPED_TRACE(fault);
        UpdateRig u(QUELLARD, {fault});
        const std::string image = counting_bytes(65536);
        u.update(image);
        EXPECT_EQ(u.rig.sinks.box_texts(), (std::vector<std::string>{"ButtonAuto Function OK !"}));
        EXPECT_EQ(u.rig.transport.boot_loader().flash(), as_bytes(image));

        const auto& calls = u.rig.transport.calls();
        const auto failed = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
            return call.call == "set feature" && !call.ok;
        });
        ASSERT_NE(failed, calls.end());
        ASSERT_GE(calls.end() - failed, 4);
        EXPECT_EQ(failed[1].call, "close");
        EXPECT_EQ(failed[1].at_ms, failed->at_ms);
        EXPECT_EQ(failed[2].call, "enumerate");
        EXPECT_EQ(failed[2].at_ms, failed->at_ms + 1000);
        const auto again = std::find_if(
            failed + 1, calls.end(), [](const auto& call) { return call.call == "set feature"; });
        ASSERT_NE(again, calls.end());
        EXPECT_TRUE(again->ok);
        EXPECT_EQ(again->report, failed->report);
        EXPECT_EQ(u.rig.clock.now_ms(), 1400);
    }
}

TEST(AutoUpdate, EndsWithThePhasesFailureMessageWhenTheRetryFailsToo) {
    struct Case {
        const char* fault;
        const char* box;
    };
    // vanish-after:3: gone after the erase and two block writes.
    for (const Case& c : {Case{"send-fails:1", "MassErase Function Fail !!!"},
                          Case{"vanish-after:3", "Write Function Fail !!!"},
                          Case{"vanish-after:300", "Verify Function Fail !!!"},
                          Case{"fetch-fails:3", "Verify Function Fail !!!"},
                          Case{"send-fails:514", "Write Function Fail !!!"}}) {
        SCOPED_TRACE(c.fault);
        UpdateRig u(QUELLARD, {c.fault});
        u.update(counting_bytes(1000));
        EXPECT_EQ(u.rig.sinks.box_texts(), (std::vector<std::string>{c.box}));
        EXPECT_EQ(u.rig.session.g_hIspDevice(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(u.rig.transport.open_handle_count(), 0);
        EXPECT_EQ(u.rig.sinks.events.back(), "enable buttons");
        EXPECT_FALSE(u.rig.transport.boot_loader().exited());
    }
}

TEST(AutoUpdate, FetchesAnswersWithoutRetry) {
    UpdateRig u(QUELLARD, {"fetch-fails:3"});
    u.update("abc");
    // Erase, 256 writes, three read requests; nothing sent after the fetch.
    EXPECT_EQ(u.rig.received().size(), 1U + 256U + 3U);
    EXPECT_EQ(u.rig.calls("get feature").size(), 3U);
}

TEST(AutoUpdate, NamesAReadBackDifferenceWithoutTheVerifyPrefix) {
    UpdateRig u(QUELLARD, {"corrupt-read:5"});
    u.update(counting_bytes(4096));
    ASSERT_EQ(u.rig.sinks.boxes.size(), 1U);
    EXPECT_EQ(u.rig.sinks.boxes[0].text, "pBuffer[5]:5 \n GetFeature_Buffer[5]:fa \n");
    EXPECT_EQ(u.rig.sinks.boxes[0].icon, MessageIcon::None);
    EXPECT_EQ(u.rig.session.g_strMessage(), u.rig.sinks.boxes[0].text);
    // The first word was never written.
    EXPECT_EQ(u.rig.transport.boot_loader().flash()[0], 0xFF);
}

TEST(AutoUpdate, AFailedExitStillEndsWithTheOkMessage) {
    UpdateRig u(QUELLARD, {"exit-fails"});
    u.update("abc");
    EXPECT_EQ(u.rig.sinks.box_texts(), (std::vector<std::string>{"ButtonAuto Function OK !"}));
    const auto sends = u.rig.calls("set feature");
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(sends.back().report.at(1), 0xA9);
    EXPECT_FALSE(sends.back().ok);
}

}  // namespace
}  // namespace quell::hid::test
