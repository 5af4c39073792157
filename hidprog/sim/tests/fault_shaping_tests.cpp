#include "hidprog/sim/fault_shaping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hidprog/sim/tests/report_bytes.h"

namespace quell::hidsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Events, one letter each: s a set report that is not the exit, x the exit
// report, g a get. Verdicts, one letter each: D deliver, F fail, G gone.
std::string run(FaultShaper& shaper, const std::string& events) {
    const Bytes other = reports::block_write(0, Bytes(256, 0));
    const Bytes exit = reports::exit_report();
    std::string verdicts;
    for (const char event : events) {
        Verdict verdict = Verdict::Deliver;
        if (event == 's') verdict = shaper.on_set(other.data(), other.size());
        if (event == 'x') verdict = shaper.on_set(exit.data(), exit.size());
        if (event == 'g') verdict = shaper.on_get();
        verdicts += verdict == Verdict::Deliver ? 'D' : verdict == Verdict::Fail ? 'F' : 'G';
    }
    return verdicts;
}

TEST(FaultShaping, EachFaultHitsTheTrafficItNamesAndNoOther) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        std::string events;
        std::string verdicts;
    };
    const Case cases[] = {
        {"no fault", {}, "sgsxg", "DDDDD"},
        {"third send fails once", {{FaultKind::SendFails, 3}}, "sgsgssg", "DDDDFDD"},
        {"every send fails", {{FaultKind::SendFails, 0}}, "sgxg", "FDFD"},
        {"second fetch fails once", {{FaultKind::FetchFails, 2}}, "sgsgsg", "DDDFDD"},
        {"every fetch fails", {{FaultKind::FetchFails, 0}}, "sgsg", "DFDF"},
        {"exit fails, other sends pass", {{FaultKind::ExitFails}}, "sxsx", "DFDF"},
        {"the exit counts as a send", {{FaultKind::SendFails, 2}}, "sxs", "DFD"},
        {"gone after the second report", {{FaultKind::VanishAfter, 2}}, "sgsgs", "DDDGG"},
        {"a failed send is no report received",
         {{FaultKind::VanishAfter, 2}, {FaultKind::SendFails, 1}},
         "ssss",
         "FDDG"},
        {"gone from the start after zero reports", {{FaultKind::VanishAfter, 0}}, "gs", "GG"},
        {"faults of listing only leave the traffic alone",
         {{FaultKind::AppearAfter, 0, 5000}, {FaultKind::CorruptReadBack, 0, 0, 0x10}},
         "sgx",
         "DDD"},
        {"two send faults add up",
         {{FaultKind::SendFails, 1}, {FaultKind::SendFails, 3}},
         "ssss",
         "FDFD"},
    };
    for (const Case& c : cases) {
        FaultShaper shaper(c.faults);
        EXPECT_EQ(run(shaper, c.events), c.verdicts) << c.name;
    }
}

TEST(FaultShaping, SaysWhyACallFailed) {
    FaultShaper shaper({{FaultKind::SendFails, 1}, {FaultKind::VanishAfter, 1}});
    ASSERT_EQ(run(shaper, "s"), "F");
    EXPECT_NE(shaper.reason().find("send 1"), std::string::npos) << shaper.reason();
    ASSERT_EQ(run(shaper, "sg"), "DG");
    EXPECT_NE(shaper.reason().find("vanished"), std::string::npos) << shaper.reason();
}

TEST(FaultShaping, ListsTheDeviceOnlyWhenItsFaultsAllowIt) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        std::int64_t elapsed_ms;
        bool present;
    };
    const Case cases[] = {
        {"no fault", {}, 0, true},
        {"absent", {{FaultKind::Absent}}, 1'000'000, false},
        {"one millisecond before it appears", {{FaultKind::AppearAfter, 0, 5000}}, 4999, false},
        {"the moment it appears", {{FaultKind::AppearAfter, 0, 5000}}, 5000, true},
        {"long after it appeared", {{FaultKind::AppearAfter, 0, 5000}}, 60000, true},
        {"absent wins over appearing", {{FaultKind::AppearAfter}, {FaultKind::Absent}}, 10, false},
        {"send faults do not hide it", {{FaultKind::SendFails}, {FaultKind::ExitFails}}, 0, true},
        {"gone after zero reports", {{FaultKind::VanishAfter, 0}}, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FaultShaper(c.faults).present(c.elapsed_ms), c.present) << c.name;
}

TEST(FaultShaping, AVanishedDeviceIsNoLongerListed) {
    FaultShaper shaper({{FaultKind::VanishAfter, 1}});
    EXPECT_TRUE(shaper.present(0));
    ASSERT_EQ(run(shaper, "s"), "D");
    EXPECT_TRUE(shaper.vanished());
    EXPECT_FALSE(shaper.present(0));
}

TEST(FaultShaping, CorruptsOnlyTheAnswerThatCarriesTheAddress) {
    struct Case {
        const char* name;
        std::uint32_t answer_address;
        std::size_t length;
        std::vector<std::size_t> inverted;  // indices into the answer
    };
    const Case cases[] = {
        {"block holding it", 0x1200, 268, {12 + 0x34}},
        {"block before it", 0x1100, 268, {}},
        {"block after it", 0x1300, 268, {}},
        // The corrupted index lies past a short buffer: nothing is written.
        {"buffer too short to carry it", 0x1200, 40, {}},
        {"buffer ending just after it", 0x1200, 12 + 0x34 + 1, {12 + 0x34}},
    };
    for (const Case& c : cases) {
        const FaultShaper shaper({{FaultKind::CorruptReadBack, 0, 0, 0x1234}});
        Bytes answer(c.length, 0x5A);
        shaper.shape_answer(c.answer_address, answer.data(), answer.size());
        Bytes expected(c.length, 0x5A);
        for (const std::size_t i : c.inverted) expected[i] = 0xA5;
        EXPECT_EQ(answer, expected) << c.name;
    }
}

TEST(FaultShaping, CorruptsEveryConfiguredAddressOfTheBlock) {
    const FaultShaper shaper({{FaultKind::CorruptReadBack, 0, 0, 0x00},
                              {FaultKind::CorruptReadBack, 0, 0, 0xFF},
                              {FaultKind::CorruptReadBack, 0, 0, 0x100}});
    Bytes answer(268, 0xFF);
    shaper.shape_answer(0, answer.data(), answer.size());
    EXPECT_EQ(answer[12], 0x00);
    EXPECT_EQ(answer[267], 0x00);
    for (std::size_t i = 13; i < 267; ++i) ASSERT_EQ(answer[i], 0xFF) << i;
}

}  // namespace
}  // namespace quell::hidsim
