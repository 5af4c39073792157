// A file written whole or not at all, on either platform: the target holds
// exactly the new bytes or what it held before, nothing is left beside it,
// and a folder (or, where the platform has them, a link) in its place is
// refused and kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"
#include "common/whole_file.h"

namespace quell {
namespace {

using quell::testing::read_file;
using quell::testing::TempDir;

// The names are sorted because a directory iterator gives its entries in no fixed order and the
// tests compare the whole list. It looks one level deep, so a file inside a subfolder is not
// listed.
std::vector<std::string> names_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path(""))) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A view of the string's own bytes, not a copy. The string must outlive it; a temporary such as
// bytes_of("new") lives until the end of the full call expression, which is long enough here.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(WholeFile, WritesANewFileOrReplacesAnOldOneAndLeavesNothingBeside) {
    TempDir dir;
    const std::string longer(70000, 'o');
    // The explicit length of 4 keeps the leading NUL, which would otherwise end the literal at
    // once. With the 100 bytes of 0xFF this makes 104 bytes, among them line ends and 0x1A, which
    // a file opened in text mode on Windows could change.
    const std::string flash = std::string(100, '\xFF') + std::string("\0\r\n\x1A", 4);
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file there
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"new.bin", nullptr, flash},
        {"older-longer.bin", "x", longer},
        {"older.bin", "a much longer file that was there before", flash},
        {"emptied.bin", "something", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a null `before` nothing is created, so that case tests a target that does not exist
        // yet.
        if (c.before != nullptr) dir.write(c.name, c.before);
        WholeFileFailure failure;
        ASSERT_TRUE(write_whole_file(dir.path(c.name), bytes_of(c.bytes), failure))
            << failure.call << " " << failure.error_number;
        EXPECT_EQ(read_file(dir.path(c.name)), c.bytes);
    }
    // All the cases share one folder, so a temporary left by any of them would show up here as an
    // extra name. "older-longer.bin" sorts before "older.bin" because '-' is 0x2D and '.' is 0x2E.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"emptied.bin", "new.bin", "older-longer.bin",
                                                       "older.bin"}));
}

TEST(WholeFile, AFolderInItsPlaceOrNoFolderForItIsAFailureThatChangesNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("folder.bin"));
    // The file inside shows later that the folder was neither emptied nor replaced.
    dir.write("folder.bin/inside", "kept");
    struct Case {
        std::string path;
        std::string call;
        int error_number;
        std::string text;
    };
    const std::vector<Case> cases = {
        {dir.path("folder.bin"), "refused", EISDIR, " is a folder: it was left as it is"},
        {dir.path("missing/out.bin"), "open", ENOENT, " (open): No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WholeFileFailure failure;
        EXPECT_FALSE(write_whole_file(c.path, bytes_of("new"), failure));
        EXPECT_EQ(failure.call, c.call);
        EXPECT_EQ(failure.error_number, c.error_number);
        const std::string text = whole_file_failure_text(c.path, failure);
        // The text has two openings: a refusal begins with the path itself, a failed call with
        // "cannot write" and the path.
        EXPECT_TRUE(text.starts_with(c.path) || text.starts_with("cannot write " + c.path)) << text;
        EXPECT_TRUE(text.ends_with(c.text)) << text;
    }
    EXPECT_EQ(read_file(dir.path("folder.bin/inside")), "kept");
    // The absence of "missing" shows that a parent folder is not created for the target.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"folder.bin"}));
}

}  // namespace
}  // namespace quell
