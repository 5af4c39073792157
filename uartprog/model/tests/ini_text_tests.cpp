// The INI rules of the Linux window's settings file, as Windows' profile
// calls apply them (the Windows build checks the same rows against those
// calls).

#include <gtest/gtest.h>

#include "uartprog/model/ini_text.h"
#include "uartprog/model/tests/ini_rows.h"

namespace quell::uart::modeltest {
namespace {

// Checks the INI lookup and the INI rewrite as functions from text to text, with no file on disk.
// The lookup runs the shared table and compares optionals, so a missing key cannot pass for an
// empty value. The rewrite is compared as whole text, byte for byte, and its result is then read
// back by the lookup.
TEST(IniText, ValuesAreFoundAsTheProfileCallsFindThem) {
    for (const IniLookupRow& r : ini_lookup_rows()) {
        EXPECT_EQ(ini_value(r.text, r.section, r.key), r.value) << r.name;
    }
}

TEST(IniText, AValueIsSetWhereItIsOrAtTheEndOfItsSectionAndEveryOtherLineStays) {
    // The section, key and new value are the same for all rows, so a row differs in its starting
    // text alone.
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } rows[] = {
        {"no file: the section and the key", "", "[Form]\nComName=COM3\n"},
        {"the key replaced in its line, the line end kept", "[Form]\r\nComName=COM5\r\n",
         "[Form]\r\nComName=COM3\r\n"},
        {"the key's own spelling kept", "[form]\n  comNAME = \"COM5\"  \nx=1\n",
         "[form]\ncomNAME=COM3\nx=1\n"},
        {"only the first key of the name", "[Form]\nComName=COM5\nComName=COM6\n",
         "[Form]\nComName=COM3\nComName=COM6\n"},
        {"a new key after its section's last line", "[Form]\nTop=1\n\n\n[B]\ny=2\n",
         "[Form]\nTop=1\nComName=COM3\n\n\n[B]\ny=2\n"},
        {"a new key in a section of one line at the end", "[Form]", "[Form]\nComName=COM3\n"},
        {"a new section after the others, in their line ends", "[A]\r\nx=1\r\n",
         "[A]\r\nx=1\r\n[Form]\r\nComName=COM3\r\n"},
        {"a file whose last line has no end", "[A]\nx=1", "[A]\nx=1\n[Form]\nComName=COM3\n"},
        {"comments and the section elsewhere", "; mine\n[Other]\nComName=COM9\n",
         "; mine\n[Other]\nComName=COM9\n[Form]\nComName=COM3\n"},
        {"a UTF-8 mark stays", "\xEF\xBB\xBF[Form]\nComName=COM5\n",
         "\xEF\xBB\xBF[Form]\nComName=COM3\n"},
    };
    for (const auto& r : rows) {
        const std::string after = ini_with_value(r.before, "Form", "ComName", "COM3");
        EXPECT_EQ(after, r.after) << r.name;
        // Ties the writer to the reader: with two ComName lines the first is the one replaced, and
        // it is also the one read, so COM3 comes back although COM6 is still there.
        EXPECT_EQ(ini_value(after, "Form", "ComName"), "COM3") << r.name;
    }
}

}  // namespace
}  // namespace quell::uart::modeltest
