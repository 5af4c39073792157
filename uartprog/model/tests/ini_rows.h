// Settings files and what the profile calls read from them: the rows that
// ini_text.h must answer as Windows does. The Windows build runs the same
// rows through GetPrivateProfileStringA on real files, so where the two
// differ the table says so.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quell::uart::modeltest {

// Holds one table of lookup cases, each pairing the whole text of a settings file with a section,
// a key and the result a lookup must give. The table is built once inside an inline function and
// handed out by const reference, so the tests that loop over it see the same rows in the same
// order. A result is either a string, which may be empty, or nothing at all, and the two stay
// apart: a key with no text after '=' is found, while a key without '=' is not.
struct IniLookupRow {
    const char* name;
    // Built from a plain literal, so the text ends at its first zero byte; a row that needs one
    // inside would have to give the length as well.
    std::string text;
    const char* section;
    const char* key;
    std::optional<std::string> value;  // nothing: the fallback
};

// A row added here does more than test a lookup. The Windows tests also write its text to a file,
// and set ComName in [Form] on it and read that back, so new text has to hold up under both uses.
inline const std::vector<IniLookupRow>& ini_lookup_rows() {
    // A static inside an inline function is one object for the whole program, made on the first
    // call, so no test depends on the order in which source files set up their globals.
    static const std::vector<IniLookupRow> rows{
        {"the key in its section", "[Form]\r\nComName=COM5\r\n", "Form", "ComName", "COM5"},
        {"LF line ends", "[Form]\nComName=COM5\n", "Form", "ComName", "COM5"},
        {"no line end at the end", "[Form]\nComName=COM5", "Form", "ComName", "COM5"},
        {"section in another case", "[FORM]\nComName=COM5\n", "Form", "ComName", "COM5"},
        {"key in another case", "[Form]\ncomname=COM5\n", "Form", "ComName", "COM5"},
        {"both, and the value's case kept", "[form]\nCOMNAME=com5\n", "Form", "ComName", "com5"},
        {"spaces around the key and the value", "[Form]\n  ComName  =  COM5  \n", "Form", "ComName",
         "COM5"},
        {"tabs too", "[Form]\n\tComName\t=\tCOM5\t\n", "Form", "ComName", "COM5"},
        {"spaces before the header", "  [Form]\nComName=COM5\n", "Form", "ComName", "COM5"},
        {"double quotes around the value", "[Form]\nComName=\"COM5\"\n", "Form", "ComName", "COM5"},
        {"single quotes around the value", "[Form]\nComName='COM5'\n", "Form", "ComName", "COM5"},
        {"quotes that do not match stay", "[Form]\nComName=\"COM5'\n", "Form", "ComName",
         "\"COM5'"},
        {"a quote at one end only stays", "[Form]\nComName=\"COM5\n", "Form", "ComName", "\"COM5"},
        {"an empty value is a value", "[Form]\nComName=\n", "Form", "ComName", ""},
        {"the first '=' ends the key", "[Form]\nComName=a=b\n", "Form", "ComName", "a=b"},
        {"the first key of the name", "[Form]\nComName=COM5\nComName=COM6\n", "Form", "ComName",
         "COM5"},
        {"the key in another section", "[Other]\nComName=COM5\n", "Form", "ComName", std::nullopt},
        {"the key after another section's header", "[Form]\nTop=1\n[Other]\nComName=COM5\n", "Form",
         "ComName", std::nullopt},
        {"the key before any section", "ComName=COM5\n[Form]\nTop=1\n", "Form", "ComName",
         std::nullopt},
        {"a similar key", "[Form]\nComNames=COM5\nComNam=COM6\n", "Form", "ComName", std::nullopt},
        {"a similar section", "[Forms]\nComName=COM5\n", "Form", "ComName", std::nullopt},
        {"a commented key", "[Form]\n;ComName=COM5\n", "Form", "ComName", std::nullopt},
        {"the section further down", "[A]\nx=1\n\n[Form]\nComName=COM5\n", "Form", "ComName",
         "COM5"},
        {"an empty file", "", "Form", "ComName", std::nullopt},
        {"only the first section of the name counts", "[Form]\nTop=1\n[form]\nComName=COM5\n",
         "Form", "ComName", std::nullopt},
        {"a key without '='", "[Form]\nComName\n", "Form", "ComName", std::nullopt},
        {"a header without its ']'", "[Form\nComName=COM5\n", "Form", "ComName", std::nullopt},
        {"text after the header's ']'", "[Form] ; the form\nComName=COM5\n", "Form", "ComName",
         "COM5"},
        {"the name ends at the line's last ']'", "[Form] ; a [note]\nComName=COM5\n", "Form",
         "ComName", std::nullopt},
        {"spaces inside the brackets", "[ Form ]\nComName=COM5\n", "Form", "ComName", "COM5"},
        {"a UTF-8 mark before the header", "\xEF\xBB\xBF[Form]\nComName=COM5\n", "Form", "ComName",
         "COM5"},
        {"bytes beyond ASCII in the value", "[Form]\nComName=COM\xB5\n", "Form", "ComName",
         "COM\xB5"},
    };
    // The reference stays good until the program exits, so callers can loop over it without a
    // copy.
    return rows;
}

}  // namespace quell::uart::modeltest
