// What a terminal is shown of outside text: every byte it would obey as a
// control written out, everything printable as it is.

#include "common/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quell {
namespace {

// Each case gives the raw bytes, the controls let through and the exact text expected. An escape
// is a backslash, an x and two upper-case hex digits, so "a\nb" becomes a\x0Ab, where the final b
// is plain text again.
TEST(TerminalText, WritesOutEveryControlAndLeavesPrintableTextAsItIs) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string kept;
        std::string shown;
    };
    // Some literals are split because a hex escape in C++ takes in every hex digit that follows:
    // "\x9b2J" in one piece would read the 2 as part of the number. Malformed UTF-8 is written out
    // byte by byte, so a cut-off E2 82 gives two escapes.
    const Case cases[] = {
        {"plain", "QUELLARD ISP-V1.0 0000", "", "QUELLARD ISP-V1.0 0000"},
        {"a Windows port keeps its backslashes", R"(\\.\COM5)", "", R"(\\.\COM5)"},
        {"a line feed and a tab in a name", "a\nb\tc", "", "a\\x0Ab\\x09c"},
        {"a screen clear and a title", "\x1b[2J\x1b]0;x\x07", "", R"(\x1B[2J\x1B]0;x\x07)"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "", "a\\x00b\\x7F"},
        {"the log's line ends kept", "get_info: \x1b[2J\r\n", "\r\n", "get_info: \\x1B[2J\r\n"},
        {"UTF-8 as it is", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\xa5", "",
         "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\xa5"},
        {"a C1 control in UTF-8 (CSI)",
         "\xc2\x9b"
         "2J",
         "", "\\xC2\\x9B2J"},
        {"an 8-bit CSI and Latin-1",
         "\x9b"
         "2J caf\xe9",
         "", "\\x9B2J caf\\xE9"},
        {"an overlong slash, a surrogate, past Unicode", "\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80",
         "", R"(\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80)"},
        {"a sequence cut short at the end", "ok\xe2\x82", "", "ok\\xE2\\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminal_text(c.bytes, c.kept), c.shown);
    }
}

}  // namespace
}  // namespace quell
