// uartprog-cli's command line follows the conventions (--opt=VALUE, short
// forms, --version, -v, UARTPROG_PORT), --wait lets a burn start before the
// board is powered, and uartsim takes the options that apply to it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/run_process.h"
#include "common/testing/temp_dir.h"
#include "uartprog/tests/cli_child.h"

namespace {

using quell::testing::ProcessOptions;
using quell::testing::ProcessResult;
using quell::testing::RunProcess;
using quell::testing::TempDir;
using quell::uart::test::Child;
using quell::uart::test::UartsimProcess;

std::vector<std::string> cli_args(std::vector<std::string> args) {
    args.insert(args.begin(), UARTPROG_CLI_PATH);
    return args;
}

ProcessResult Cli(std::vector<std::string> args, std::vector<std::string> env = {}) {
    ProcessOptions options;
    options.env = std::move(env);
    return RunProcess(cli_args(std::move(args)), options);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(UartprogCliCommandLine, TakesEachFormOfAnOptionAndThePortFromTheEnvironment) {
    UartsimProcess sim({"--part", "quelline"});
    ASSERT_FALSE(sim.port().empty());
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    const std::vector<Case> cases = {
        {{"--port", sim.port(), "get-info"}, {}},
        {{"--port=" + sim.port(), "get-info"}, {}},
        {{"-p", sim.port(), "get-info"}, {}},
        {{"get-info", "-p", sim.port()}, {}},
        {{"get-info"}, {"UARTPROG_PORT=" + sim.port()}},
        // A port on the command line wins over the environment's.
        {{"-p", sim.port(), "get-info"}, {"UARTPROG_PORT=/nonexistent/tty"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const auto r = Cli(c.args, c.env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "get_info: QUELLINE ISP-V1.0 0000\r\n");
    }
    // The environment only names a port; --simulate still takes the chip
    // it simulates.
    const auto simulated =
        Cli({"--part=quelline", "--simulate", "get-info"}, {"UARTPROG_PORT=/nonexistent/tty"});
    EXPECT_EQ(simulated.exit_code, 0) << simulated.err;
    EXPECT_EQ(simulated.out, "get_info: QUELLINE ISP-V1.0 0000\r\n");
}

TEST(UartprogCliCommandLine, RefusesBadValuesOfTheNewOptionsWithStatusOne) {
    const std::vector<std::vector<std::string>> cases = {
        {"--simulate", "--wait", "-1", "get-info"},
        {"--simulate", "--wait", "86400.5", "get-info"},
        {"--simulate", "--wait", "soon", "get-info"},
        {"--simulate", "--wait"},
        {"-p"},
        {"--simulate", "-x", "get-info"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += " " + a;
        const auto r = Cli(args);
        EXPECT_EQ(r.exit_code, 1) << line;
        EXPECT_TRUE(has(r.err, "uartprog-cli: ")) << line;
        EXPECT_TRUE(has(r.err, "Try 'uartprog-cli --help'.")) << line;
        EXPECT_EQ(r.out, "") << line;
    }
}

TEST(UartprogCliCommandLine, VersionAndHelpNameWhatScriptsNeed) {
    const auto version = Cli({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(has(version.out, "uartprog-cli (quelltools ")) << version.out;

    const auto help = Cli({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* text :
         {"exit status (uartprog-cli and hidprog-cli alike)", "\n  9  the image was not wholly",
          "\n  10 standard output", "129, 130, 143", "-p, --port", "UARTPROG_PORT",
          "-w, --wait SECONDS", "-v, --verbose", "-q, --quiet", "--version",
          "2 image-refused, 3 port-not-opened"}) {
        EXPECT_TRUE(has(help.out, text)) << text;
    }
}

TEST(UartprogCliCommandLine, VerboseTracesEachExchangeAndTheSpeedOfABurn) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(100, '\x42'));
    const auto r = Cli({"--simulate", "-v", "burn", image});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* text :
         {"uartprog-cli: > get_info: 0F 01 06 AF 00 C5\n", "uartprog-cli: < 38 of 38 bytes: 0F 02",
          "uartprog-cli: > erase chip:", "uartprog-cli: > program at 0x0008: 0F 01 25 A8 00 18",
          "uartprog-cli: > read back at 0x0060:", "uartprog-cli: > finish:"}) {
        EXPECT_TRUE(has(r.err, text)) << text;
    }
    // Requests and replies: 6 + 38 for get_info, 6 + 6 for the erase, ...
    EXPECT_TRUE(has(r.err, " bytes over the wire in ")) << r.err;
    EXPECT_TRUE(has(r.err, " bytes/s\n")) << r.err;

    const auto quiet = Cli({"--simulate", "-v", "-q", "burn", image});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_FALSE(has(quiet.err, "bytes/s")) << quiet.err;
}

// Up to a day, which --help gives; the chip here answers at once.
TEST(UartprogCliWait, TakesAnyTimeUpToADay) {
    for (const char* seconds : {"0", "3601", "86400"}) {
        // -w as in hidprog-cli.
        for (const char* option : {"--wait", "-w"}) {
            SCOPED_TRACE(std::string(option) + " " + seconds);
            const auto r = Cli({"--simulate", option, seconds, "get-info"});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, "get_info: QUELLARD ISP-V1.0 0000\r\n");
        }
    }
    EXPECT_TRUE(has(Cli({"--help"}).out, "SECONDS (at most 86400, a\n"));
}

// The board, and with it the port, appears only after the command started.
TEST(UartprogCliWait, BurnsOnceTheChipAnswersWithinTheTime) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(100, '\x42'));
    const std::string port = dir.path("ttyBOARD");
    Child cli(cli_args({"--wait", "30", "-v", "--port", port, "burn", image}));
    UartsimProcess sim({});
    ASSERT_FALSE(sim.port().empty());
    std::filesystem::create_symlink(sim.port(), port);
    const auto r = cli.finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "uartprog-cli: the chip answered")) << r.err;
    EXPECT_TRUE(has(r.out, "Total elapsed time")) << r.out;
}

TEST(UartprogCliWait, GoesOnToTheSpecifiedFailureWhenTheTimeIsUp) {
    TempDir dir;
    const std::string image = dir.write("fw.bin", std::string(100, '\x42'));
    struct Case {
        std::vector<std::string> sim_args;  // none: no port at all
        int exit_code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, 3, "ERROR: cannot open "},
        {{"--fault", "no-reply:get-info"}, 4, "*** get_info: ERROR -1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit_code);
        std::optional<UartsimProcess> sim;
        std::string port = dir.path("absent");
        if (!c.sim_args.empty()) {
            sim.emplace(c.sim_args);
            port = sim->port();
        }
        const auto r = Cli({"--wait", "0.3", "--port", port, "burn", image});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(has(r.out + r.err, c.text)) << r.out << r.err;
    }
}

TEST(UartsimCommandLine, TakesVersionVerboseAndQuiet) {
    const auto version = RunProcess({UARTSIM_PATH, "--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(has(version.out, "uartsim (quelltools ")) << version.out;

    const auto help = RunProcess({UARTSIM_PATH, "-h"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(has(help.out, "3 the serving thread could not be started")) << help.out;

    const auto bad = RunProcess({UARTSIM_PATH, "-x"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(has(bad.err, "unknown option '-x'")) << bad.err;

    struct Case {
        std::vector<std::string> args;
        bool traced;
    };
    for (const Case& c : {Case{{"-v"}, true}, Case{{"--verbose", "--quiet"}, false}}) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {UARTSIM_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child sim(argv);
        ASSERT_TRUE(sim.read_until("\n"));
        const std::string port = sim.out().substr(0, sim.out().find('\n'));
        EXPECT_EQ(Cli({"-p", port, "get-info"}).exit_code, 0);
        sim.send(SIGTERM);
        const auto r = sim.finish();
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(has(r.err, "uartsim: get-info (AF) selector 0\n"), c.traced) << r.err;
    }
}

}  // namespace
