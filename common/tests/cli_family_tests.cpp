// The command lines' shared table and options, in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cli/exit_status.h"
#include "common/cli/family.h"
#include "common/cli/family_options.h"

namespace quell::cli {
namespace {

TEST(ExitStatusNames, NameEveryStatusOfTheTableAndTheStops) {
    struct Case {
        int status;
        Programmer programmer;
        const char* name;
    };
    const std::vector<Case> cases = {
        {0, Programmer::Serial, "ok"},
        {1, Programmer::Hid, "bad-command-line"},
        {2, Programmer::Serial, "image-refused"},
        {3, Programmer::Serial, "port-not-opened"},
        {3, Programmer::Hid, "device-not-found"},
        {4, Programmer::Serial, "get-info-failed"},
        {5, Programmer::Serial, "info-unparsable"},
        {6, Programmer::Hid, "command-failed"},
        {7, Programmer::Hid, "verify-mismatch"},
        {8, Programmer::Serial, "simulator-failed"},
        {9, Programmer::Serial, "not-wholly-programmed"},
        {10, Programmer::Hid, "log-not-written"},
        {128 + 2, Programmer::Hid, "interrupted-SIGINT"},
        {128 + 15, Programmer::Serial, "interrupted-SIGTERM"},
        {11, Programmer::Serial, "status-11"},
    };
    for (const Case& c : cases) EXPECT_EQ(status_name(c.status, c.programmer), c.name) << c.status;
    // The help's names are the same ones.
    for (const Case& c : cases) {
        if (c.status >= 11) continue;
        const std::string listed = std::to_string(c.status) + " " + c.name;
        const std::string help(status_names_help(c.programmer));
        if (c.programmer == Programmer::Hid && (c.status == 4 || c.status == 5 || c.status == 9))
            continue;
        EXPECT_NE(help.find(listed), std::string::npos) << listed;
    }
}

struct Parsed {
    bool ok = false;
    FamilyOptions options;
    std::string error;
};

Parsed parse(std::vector<std::string> args) {
    CLI::App app{"", "test"};
    app.set_help_flag();
    Parsed p;
    add_family_options(app, p.options, 64);
    args.insert(args.begin(), "test");
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (std::string& a : args) argv.push_back(a.data());
    if (auto bad = empty_value_option(static_cast<int>(argv.size()), argv.data())) {
        p.error = *bad;
        return p;
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        p.ok = true;
    } catch (const CLI::ParseError& e) {
        p.error = e.what();
    }
    return p;
}

TEST(FamilyOptions, TakeTheSameOptionsWithTheSameLimits) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    const std::vector<Case> cases = {
        {{"-w", "86400", "burn"}, true},
        {{"--wait=0", "burn"}, true},
        {{"-w", "86400.5", "burn"}, false},
        {{"--wait", "-1", "burn"}, false},
        // No end can be computed for a wait of NaN, or of infinity.
        {{"--wait", "nan", "burn"}, false},
        {{"-w", "NaN", "burn"}, false},
        {{"--wait=inf", "burn"}, false},
        {{"--wait", "-inf", "burn"}, false},
        {{"--boards", "64", "update"}, true},
        {{"--boards", "65", "update"}, false},
        // A count of boards is decimal: not hexadecimal, octal, signed or
        // in an exponent's form.
        {{"--boards", "0x10", "update"}, false},
        {{"--boards", "+2", "update"}, false},
        {{"--boards", " 2", "update"}, false},
        {{"--boards", "1e1", "update"}, false},
        {{"--boards", "010", "update"}, true},
        {{"--part", "quelline", "-v", "-v", "-q", "x"}, true},
        // -p belongs to no programmer's family: the serial one adds it as its port.
        {{"-p", "quelline", "x"}, false},
        // An empty value would take the next word as its own.
        {{"--log-dir=", "--simulate", "update"}, false},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.ok, c.ok) << c.args.front() << ": " << p.error;
    }
    const Parsed p = parse({"--part", "quelline", "-vv", "-w", "5", "update", "fw.bin"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(chosen_part(p.options)->name, std::string("QUELLINE"));
    EXPECT_EQ(p.options.verbose, 2);
    EXPECT_EQ(p.options.wait_seconds(), 5.0);
    EXPECT_EQ(p.options.words, (std::vector<std::string>{"update", "fw.bin"}));
    EXPECT_FALSE(parse({"x"}).options.wait_seconds().has_value());
    // 010 is ten boards, not eight.
    EXPECT_EQ(parse({"--boards", "010", "x"}).options.boards, 10);
    EXPECT_EQ(parse({"--boards", "0x10", "x"}).error, "--boards: 0x10 is not a decimal number");
    EXPECT_EQ(parse({"--wait", "nan", "x"}).error, "--wait: nan is not a number of seconds");
    EXPECT_FALSE(chosen_part(parse({"--part", "quellmid", "x"}).options).has_value());
}

// CLI11 reads "/name" as an option where _WIN32 is defined unless told
// otherwise; a path from the root is a path on Windows as on Linux (wine
// maps /tmp/... through Z:), as a value and as a word alike.
TEST(FamilyOptions, AWordBeginningWithASlashIsAPathOnEverySystem) {
    const Parsed words = parse({"--simulate", "burn", "/tmp/fw.bin"});
    ASSERT_TRUE(words.ok) << words.error;
    EXPECT_EQ(words.options.words, (std::vector<std::string>{"burn", "/tmp/fw.bin"}));
    const Parsed value = parse({"--log-dir", "/tmp/logs", "update", "/h", "/?"});
    ASSERT_TRUE(value.ok) << value.error;
    EXPECT_EQ(value.options.log_dir, "/tmp/logs");
    EXPECT_EQ(value.options.words, (std::vector<std::string>{"update", "/h", "/?"}));
    EXPECT_FALSE(value.options.help);
    // The options themselves keep their dashes.
    const Parsed dashes = parse({"-h", "--log-dir=/x", "-w", "1", "/y"});
    ASSERT_TRUE(dashes.ok) << dashes.error;
    EXPECT_TRUE(dashes.options.help);
    EXPECT_EQ(dashes.options.log_dir, "/x");
    EXPECT_EQ(dashes.options.wait_seconds(), 1.0);
    EXPECT_EQ(dashes.options.words, (std::vector<std::string>{"/y"}));
}

// --json takes a file or "-" (standard output), the last one given winning;
// the word after it is the command again.
TEST(FamilyOptions, JsonTakesAFileOrADash) {
    struct Case {
        std::vector<std::string> words;
        bool given;
        const char* json;
        std::vector<std::string> rest;
    };
    const Case cases[] = {
        {{"--json", "-", "burn", "fw.bin"}, true, "-", {"burn", "fw.bin"}},
        {{"--json=records.jsonl", "sync"}, true, "records.jsonl", {"sync"}},
        {{"--json", "a", "--json", "/tmp/b", "erase"}, true, "/tmp/b", {"erase"}},
        {{"erase"}, false, "", {"erase"}},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.words);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.json_given, c.given) << c.words[0];
        EXPECT_EQ(p.options.json, c.json) << c.words[0];
        EXPECT_EQ(p.options.words, c.rest) << c.words[0];
    }
}

TEST(FamilyRules, TheSpeedLineComesWithVerboseOrATerminalNeverQuiet) {
    EXPECT_FALSE(speed_line_wanted(false, 0, false));
    EXPECT_TRUE(speed_line_wanted(false, 1, false));
    EXPECT_TRUE(speed_line_wanted(false, 0, true));
    EXPECT_FALSE(speed_line_wanted(true, 1, true));
}

}  // namespace
}  // namespace quell::cli
