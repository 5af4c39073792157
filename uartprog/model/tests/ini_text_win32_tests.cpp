// The INI rules of ini_text.h against Windows' own profile calls on real
// files: every row of the lookup table read by GetPrivateProfileStringA,
// and every file ini_with_value writes read back by it.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/testing/temp_dir.h"
#include "uartprog/model/ini_text.h"
#include "uartprog/model/tests/ini_rows.h"

namespace quell::uart::modeltest {
namespace {

constexpr const char* kFallback = "<fallback>";

// The profile calls keep what they read for a while, by the file's name:
// every file here is read under a name of its own.
std::string profile_read(const std::string& path, const char* section, const char* key) {
    char buffer[512];
    const DWORD n =
        GetPrivateProfileStringA(section, key, kFallback, buffer, sizeof buffer, path.c_str());
    return std::string(buffer, n);
}

TEST(IniTextAgainstTheProfileCalls, EveryLookupRowReadsAsGetPrivateProfileStringAReadsIt) {
    quell::testing::TempDir dir;
    int n = 0;
    for (const IniLookupRow& r : ini_lookup_rows()) {
        const std::string path = dir.write("lookup" + std::to_string(++n) + ".INI", r.text);
        EXPECT_EQ(profile_read(path, r.section, r.key), r.value.value_or(kFallback)) << r.name;
    }
}

TEST(IniTextAgainstTheProfileCalls, WhatIniWithValueWritesReadsBackThroughTheProfileCalls) {
    quell::testing::TempDir dir;
    int n = 0;
    for (const IniLookupRow& r : ini_lookup_rows()) {
        const std::string text = ini_with_value(r.text, "Form", "ComName", "COM33");
        const std::string path = dir.write("written" + std::to_string(++n) + ".INI", text);
        EXPECT_EQ(profile_read(path, "Form", "ComName"), "COM33") << r.name;
        // What was there besides stays readable as it was.
        if (std::string(r.section) != "Form" || std::string(r.key) != "ComName") continue;
        EXPECT_EQ(profile_read(path, "Other", "ComName"),
                  profile_read(dir.write("before" + std::to_string(n) + ".INI", r.text), "Other",
                               "ComName"))
            << r.name;
    }
}

}  // namespace
}  // namespace quell::uart::modeltest
