// The dialog programs' command line: the options read as the Qt dialog's
// parser reads them, and the programs run with --help, --version and wrong
// switches, which print and end before any window is made.

#include <gtest/gtest.h>
#include <ostream>

#include <string>
#include <vector>

#include "common/part.h"
#include "common/testing/run_process.h"
#include "hidprog/win32gui/command_line.h"

namespace {

// A row is listed by its name, not by its bytes: those hold addresses,
// which change with every build.
template <typename Row>
requires requires(const Row& row) { row.name; }
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the row
// types. The constraint leaves types without a `name` member to gtest's own printing.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

using quell::hid::win32gui::parse_window_options;
using quell::hid::win32gui::WindowOptions;
using Ask = WindowOptions::Ask;

// One command line and what parsing it must give. The rows are filled by position, so a new field
// has to go into each of them. `device`, `simulate` and `faults` count only when `ask` is not
// Error, `status` only when it is.
struct ParseRow {
    const char* name;
    std::vector<std::string> arguments;
    Ask ask;
    std::string device;
    bool simulate;
    std::vector<std::string> faults;
    int status;  // of an error
};

class ParseTest : public ::testing::TestWithParam<ParseRow> {};

// Calls the parser directly, with no program started; the arguments hold no program name in front.
TEST_P(ParseTest, ReadsTheQtDialogsOptions) {
    const ParseRow& row = GetParam();
    const WindowOptions o = parse_window_options(row.arguments);
    EXPECT_EQ(o.ask, row.ask) << o.error;
    // After an error only the status and the presence of a message are checked. What was read
    // before it is left open: the row AFaultNeedsSimulate lists no faults although its arguments
    // name one.
    if (row.ask == Ask::Error) {
        EXPECT_EQ(o.status, row.status);
        EXPECT_FALSE(o.error.empty());
        return;
    }
    EXPECT_EQ(o.device, row.device);
    EXPECT_EQ(o.simulate, row.simulate);
    EXPECT_EQ(o.faults, row.faults);
}

// Status 1 stands for words the parser cannot read, 2 for options that read well but do not go
// together. HelpWinsOverTheRest still expects `simulate` to be true, so options ahead of the help
// switch must be kept. The fault "second" passes here: parsing does not check fault names.
INSTANTIATE_TEST_SUITE_P(
    Dialog, ParseTest,
    ::testing::Values(
        ParseRow{"Nothing", {}, Ask::Dialog, "", false, {}, 0},
        ParseRow{"DeviceAsTwoWords",
                 {"--device", "\\\\?\\hid#vid_1&pid_2"},
                 Ask::Dialog,
                 "\\\\?\\hid#vid_1&pid_2",
                 false,
                 {},
                 0},
        ParseRow{"DeviceWithAnEqualsSign", {"--device=C:/x"}, Ask::Dialog, "C:/x", false, {}, 0},
        ParseRow{"DeviceEmptyAfterTheEqualsSign", {"--device="}, Ask::Dialog, "", false, {}, 0},
        ParseRow{"SimulateWithFaultsInOrder",
                 {"--simulate", "--sim-fault", "absent", "--sim-fault=second"},
                 Ask::Dialog,
                 "",
                 true,
                 {"absent", "second"},
                 0},
        ParseRow{"HelpWinsOverTheRest", {"--simulate", "-h"}, Ask::Help, "", true, {}, 0},
        ParseRow{"QuestionMarkIsHelp", {"-?"}, Ask::Help, "", false, {}, 0},
        ParseRow{"ShortVersion", {"-v"}, Ask::Version, "", false, {}, 0},
        ParseRow{"AFaultNeedsSimulate", {"--sim-fault", "absent"}, Ask::Error, "", false, {}, 2},
        ParseRow{"UnknownOption", {"--simulated"}, Ask::Error, "", false, {}, 1},
        ParseRow{"APrefixOfAnOptionIsNone", {"--dev", "x"}, Ask::Error, "", false, {}, 1},
        ParseRow{"MissingValue", {"--device"}, Ask::Error, "", false, {}, 1}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// `name` serves twice: as the first word of the version line and, with its dashes replaced, as the
// test's suffix.
struct ProgramRow {
    const char* name;
    const char* path;
    const char* description;
};

const ProgramRow kPrograms[] = {
    {"hidprog-quellard", HIDPROG_QUELLARD_EXE, "USB HID programmer for the QUELLARD (64 KB)"},
    {"hidprog-quelline", HIDPROG_QUELLINE_EXE, "USB HID programmer for the QUELLINE (32 KB)"},
};

class ProgramTest : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(ProgramTest, PrintsItsVersionAndHelpToStandardOutput) {
    const ProgramRow& p = GetParam();
    const auto version = quell::testing::RunProcess({p.path, "--version"});
    EXPECT_EQ(version.exit_code, 0);
    // Compared whole, so one more line or a missing newline fails.
    EXPECT_EQ(version.out, std::string(p.name) + " 1.1.5.0\n");
    EXPECT_EQ(version.err, "");
    // An option with its value comes first, to show that help is still given after it.
    const auto help = quell::testing::RunProcess({p.path, "--device", "x", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find(p.description), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--sim-fault <FAULT>"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("appear-after:TIME"), std::string::npos) << help.out;
}

struct WrongRow {
    std::vector<std::string> arguments;
    int status;
    const char* error;  // a part of what standard error says
};

// The rows run in a loop inside one test, so each program is started four times.
TEST_P(ProgramTest, WrongSwitchesEndItBeforeTheDialog) {
    // In the second row "absent" is accepted and the message must name "bogus", the fault that is
    // wrong.
    const WrongRow rows[] = {
        {{"--sim-fault", "absent"}, 2, "--sim-fault needs --simulate"},
        {{"--simulate", "--sim-fault", "absent", "--sim-fault", "bogus"}, 2, "--sim-fault bogus: "},
        {{"--simulate", "--sim-fault", "corrupt-read:10000"}, 2, "corrupt-read:10000"},
        {{"--bogus"}, 1, "Unknown option '--bogus'."},
    };
    for (const WrongRow& row : rows) {
        std::vector<std::string> argv{GetParam().path};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        const auto r = quell::testing::RunProcess(argv);
        // Names the row in any failure below, until this pass of the loop ends.
        SCOPED_TRACE(row.error);
        EXPECT_EQ(r.exit_code, row.status);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(row.error), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& program_info) {
                             std::string name = program_info.param.name;
                             for (char& c : name) {
                                 // gtest takes only letters, digits and underscores in a test
                                 // name: hidprog-quellard becomes hidprog_quellard.
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
