#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hidprog/sim/sim_config.h"

namespace quell::hidsim {
namespace {

struct Accepted {
    const char* text;
    std::vector<Fault> faults = {};
    std::vector<Decoy> decoys = {};
    int boot_loaders = 1;
    std::int64_t report_time_ms = 0;
};

const std::vector<Accepted>& accepted() {
    static const std::vector<Accepted> cases = {
        {"absent", {{FaultKind::Absent}}},
        {"appear-after:5000", {{FaultKind::AppearAfter, 0, 5000}}},
        {"appear-after:250ms", {{FaultKind::AppearAfter, 0, 250}}},
        {"appear-after:5s", {{FaultKind::AppearAfter, 0, 5000}}},
        {"appear-after:0", {{FaultKind::AppearAfter, 0, 0}}},
        {"send-fails", {{FaultKind::SendFails, 0}}},
        {"send-fails:0", {{FaultKind::SendFails, 0}}},
        {"send-fails:3", {{FaultKind::SendFails, 3}}},
        {"fetch-fails", {{FaultKind::FetchFails, 0}}},
        {"fetch-fails:12", {{FaultKind::FetchFails, 12}}},
        {"corrupt-read:1234", {{FaultKind::CorruptReadBack, 0, 0, 0x1234}}},
        {"corrupt-read:0xffff", {{FaultKind::CorruptReadBack, 0, 0, 0xFFFF}}},
        {"corrupt-read:0", {{FaultKind::CorruptReadBack, 0, 0, 0}}},
        {"vanish-after:1", {{FaultKind::VanishAfter, 1}}},
        {"vanish-after:300", {{FaultKind::VanishAfter, 300}}},
        {"exit-fails", {{FaultKind::ExitFails}}},
        {"report-time:1", {}, {}, 1, 1},
        {"decoy:wrong-caps", {}, {Decoy::WrongCaps}},
        {"decoy:usb-isp-lower", {}, {Decoy::LowerCaseString}},
        {"decoy:usb-isp2", {}, {Decoy::LongerString}},
        {"decoy:feature-267", {}, {Decoy::FeatureLength267}},
        {"decoy:caps-fails", {}, {Decoy::CapsQueryFails}},
        {"second", {}, {}, 2},
    };
    return cases;
}

TEST(SimFaultText, EachFormSetsExactlyItsSwitch) {
    for (const Accepted& c : accepted()) {
        SimConfig config;
        std::string error;
        ASSERT_TRUE(apply_fault_text(c.text, config, error)) << c.text << ": " << error;
        EXPECT_EQ(config.faults, c.faults) << c.text;
        EXPECT_EQ(config.decoys, c.decoys) << c.text;
        EXPECT_EQ(config.boot_loaders, c.boot_loaders) << c.text;
        EXPECT_EQ(config.report_time_ms, c.report_time_ms) << c.text;
        EXPECT_EQ(config.flash_size, 65536u) << c.text;
    }
}

TEST(SimFaultText, EveryFaultAndDecoyHasATextForm) {
    std::set<FaultKind> kinds;
    std::set<Decoy> decoys;
    for (const Accepted& c : accepted()) {
        for (const Fault& fault : c.faults) kinds.insert(fault.kind);
        decoys.insert(c.decoys.begin(), c.decoys.end());
    }
    for (const FaultKind kind :
         {FaultKind::Absent, FaultKind::AppearAfter, FaultKind::SendFails, FaultKind::FetchFails,
          FaultKind::CorruptReadBack, FaultKind::VanishAfter, FaultKind::ExitFails})
        EXPECT_TRUE(kinds.count(kind)) << static_cast<int>(kind);
    for (const Decoy decoy : {Decoy::WrongCaps, Decoy::LowerCaseString, Decoy::LongerString,
                              Decoy::FeatureLength267, Decoy::CapsQueryFails})
        EXPECT_TRUE(decoys.count(decoy)) << static_cast<int>(decoy);
}

TEST(SimFaultText, UsageNamesEveryForm) {
    const std::string usage(fault_text_usage());
    for (const Accepted& c : accepted()) {
        const std::string text = c.text;
        const std::string word = text.substr(0, text.find(':'));
        EXPECT_NE(usage.find(word), std::string::npos) << word;
        if (word == "decoy") {
            const std::string kind = text.substr(text.find(':') + 1);
            EXPECT_NE(usage.find(kind), std::string::npos) << kind;
        }
    }
}

TEST(SimFaultText, SwitchesAddUpInTheirOrder) {
    SimConfig config;
    std::string error;
    for (const char* text :
         {"decoy:usb-isp2", "send-fails:2", "decoy:wrong-caps", "second", "second", "exit-fails"})
        ASSERT_TRUE(apply_fault_text(text, config, error)) << text << ": " << error;

    EXPECT_EQ(config.decoys, (std::vector<Decoy>{Decoy::LongerString, Decoy::WrongCaps}));
    EXPECT_EQ(config.faults,
              (std::vector<Fault>{{FaultKind::SendFails, 2}, {FaultKind::ExitFails}}));
    EXPECT_EQ(config.boot_loaders, 2);
}

TEST(SimFaultText, RefusesBadTextsSayingWhyAndLeavesTheConfigAlone) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"", "unknown simulator switch"},
        {"vanish", "unknown simulator switch"},
        {"Absent", "unknown simulator switch"},
        {"absent:1", "takes no value"},
        {"exit-fails:", "takes no value"},
        {"second:2", "takes no value"},
        {"send-fails:1:2", "at most one value"},
        {"send-fails:x", "not a count"},
        {"send-fails:-1", "not a count"},
        {"send-fails:", "not a count"},
        {"fetch-fails:99999999999", "not a count"},
        {"vanish-after", "needs the count"},
        {"vanish-after:0", "1 or more"},
        {"appear-after", "needs a time"},
        {"appear-after:5m", "not a time"},
        {"appear-after:s", "not a time"},
        {"appear-after:99999999999999999s", "not a time"},
        {"corrupt-read", "needs a flash address"},
        {"corrupt-read:12g4", "not a hexadecimal address"},
        {"corrupt-read:0x", "not a hexadecimal address"},
        {"corrupt-read:10000", "beyond the flash of 65536 bytes"},
        {"corrupt-read:100000000", "not a hexadecimal address"},
        {"report-time:fast", "not a number of milliseconds"},
        {"decoy", "one of wrong-caps"},
        {"decoy:keyboard", "one of wrong-caps"},
    };
    for (const Case& c : cases) {
        SimConfig config;
        std::string error;
        EXPECT_FALSE(apply_fault_text(c.text, config, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
        EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
        EXPECT_TRUE(config.faults.empty()) << c.text;
        EXPECT_TRUE(config.decoys.empty()) << c.text;
        EXPECT_EQ(config.boot_loaders, 1) << c.text;
    }
}

TEST(SimFaultText, CorruptedAddressMustLieInTheConfiguredFlash) {
    SimConfig config;
    config.flash_size = 32768;
    std::string error;
    EXPECT_TRUE(apply_fault_text("corrupt-read:7fff", config, error)) << error;
    EXPECT_FALSE(apply_fault_text("corrupt-read:8000", config, error));
    EXPECT_NE(error.find("32768"), std::string::npos) << error;
}

}  // namespace
}  // namespace quell::hidsim

namespace quell::hidsim {
namespace {

SimConfig boards(int count) {
    SimConfig config;
    config.boot_loaders = count;
    config.board_names = true;
    return config;
}

TEST(SimBoardFaultText, GivesTheFaultToThatBoardAlone) {
    SimConfig config = boards(3);
    std::string error;
    for (const char* text : {"2:vanish-after:40", "3:corrupt-read:1234", "2:exit-fails"})
        ASSERT_TRUE(apply_board_fault_text(text, config, error)) << text << ": " << error;

    EXPECT_TRUE(faults_of(config, 0).empty());
    EXPECT_EQ(faults_of(config, 1),
              (std::vector<Fault>{{FaultKind::VanishAfter, 40}, {FaultKind::ExitFails}}));
    EXPECT_EQ(faults_of(config, 2),
              (std::vector<Fault>{{FaultKind::CorruptReadBack, 0, 0, 0x1234}}));
    EXPECT_TRUE(config.faults.empty());
    EXPECT_EQ(config.boot_loaders, 3);
}

TEST(SimBoardFaultText, TheFirstBoardAlsoKeepsTheMachinesFaults) {
    SimConfig config = boards(2);
    config.faults = {{FaultKind::SendFails, 3}};
    std::string error;
    ASSERT_TRUE(apply_board_fault_text("1:fetch-fails:2", config, error)) << error;
    EXPECT_EQ(faults_of(config, 0),
              (std::vector<Fault>{{FaultKind::SendFails, 3}, {FaultKind::FetchFails, 2}}));
    EXPECT_TRUE(faults_of(config, 1).empty());
    EXPECT_TRUE(faults_of(config, 7).empty());
}

TEST(SimBoardFaultText, RefusesBadBoardsAndWholeMachineSwitchesSayingWhy) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"vanish-after", "as K:FAULT"},
        {"2", "as K:FAULT"},
        {"2:", "as K:FAULT"},
        {"0:absent", "not a board from 1 to 4"},
        {"5:absent", "not a board from 1 to 4"},
        {"-1:absent", "not a board from 1 to 4"},
        {"x:absent", "not a board from 1 to 4"},
        {"99999999999:absent", "not a board from 1 to 4"},
        {"2:vanish-after:0", "1 or more"},
        {"2:corrupt-read:10000", "beyond the flash"},
        {"2:frobnicate", "unknown simulator switch"},
        {"2:decoy:wrong-caps", "the whole machine"},
        {"2:second", "the whole machine"},
        {"2:report-time:3", "the whole machine"},
    };
    for (const Case& c : cases) {
        SimConfig config = boards(4);
        std::string error;
        EXPECT_FALSE(apply_board_fault_text(c.text, config, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
        EXPECT_TRUE(config.board_faults.empty() ||
                    std::all_of(config.board_faults.begin(), config.board_faults.end(),
                                [](const auto& faults) { return faults.empty(); }))
            << c.text;
        EXPECT_TRUE(config.decoys.empty()) << c.text;
        EXPECT_EQ(config.boot_loaders, 4) << c.text;
        EXPECT_EQ(config.report_time_ms, 0) << c.text;
    }
}

}  // namespace
}  // namespace quell::hidsim
