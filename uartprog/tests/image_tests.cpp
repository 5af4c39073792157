#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc16.h"
#include "common/testing/temp_dir.h"
#include "uartprog/core/image.h"
#include "uartprog/tests/bounded_child.h"
#include "uartprog/tests/recording_sink.h"

namespace quell::uart {
namespace {

using quell::testing::TempDir;
using test::Field;
using test::RecordingSink;
using test::run_bounded;

struct LoadCase {
    const Part* part;
    std::size_t size;
    bool loads;
};

TEST(LoadImage, AcceptsExactlyTheLimitOfEachPart) {
    const std::vector<LoadCase> cases = {
        {&QUELLARD, 65536, true},
        {&QUELLARD, 65537, false},
        {&QUELLINE, 32768, true},
        {&QUELLINE, 32769, false},
    };
    TempDir dir;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.part->name << " " << c.size << " bytes");
        const std::string path = dir.write("image.bin", std::string(c.size, '\x5A'));
        Image image;
        RecordingSink sink;
        EXPECT_EQ(load_image(image, *c.part, path.c_str(), sink.sinks()), c.loads);
        if (c.loads) {
            EXPECT_EQ(image.image_len, static_cast<std::int32_t>(c.size));
            EXPECT_EQ(sink.field(Field::Size), std::to_string(c.size));
            EXPECT_EQ(sink.field(Field::File), path);
        } else {
            EXPECT_EQ(sink.log, "File size error !!");
            EXPECT_EQ(sink.field(Field::File), "");
            EXPECT_EQ(image.image_len, 0);
            EXPECT_TRUE(sink.boxes.empty());
        }
    }
}

TEST(LoadImage, ShowsSizeAndChecksumOverThe64KBuffer) {
    struct Case {
        std::string bytes;
        const char* size;
        const char* sum;
    };
    TempDir dir;
    for (const Part* part : {&QUELLARD, &QUELLINE}) {
        for (const Case& c : {Case{"", "0", "0000"}, Case{"abc", "3", "F5F0"}}) {
            SCOPED_TRACE(::testing::Message() << part->name << " '" << c.bytes << "'");
            const std::string path = dir.write("x.bin", c.bytes);
            Image image;
            RecordingSink sink;
            ASSERT_TRUE(load_image(image, *part, path.c_str(), sink.sinks()));
            EXPECT_EQ(sink.field(Field::Size), c.size);
            EXPECT_EQ(sink.field(Field::Sum), c.sum);
            EXPECT_EQ(sink.log, "read file: " + path + "\r\n  read size = " +
                                    std::string(5 - std::string(c.size).size(), ' ') + c.size +
                                    ", CRC16 = " + c.sum + "\n");
        }
    }
}

TEST(LoadImage, A32KImageIsStillCheckedOverAll64K) {
    TempDir dir;
    std::string bytes(32768, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string path = dir.write("half.bin", bytes);
    Image image;
    RecordingSink sink;
    ASSERT_TRUE(load_image(image, QUELLINE, path.c_str(), sink.sinks()));
    std::vector<std::uint8_t> expected(65536, 0xFF);
    std::copy(bytes.begin(), bytes.end(), expected.begin());
    char sum[8];
    std::snprintf(sum, sizeof sum, "%04X", ComputeCrc16(expected.data(), 65536, 0xFFFF, 0));
    EXPECT_EQ(sink.field(Field::Sum), sum);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.image_buf.begin()));
}

TEST(LoadImage, AFailedOpenShowsTheLoadErrorBoxAndKeepsThePreviousImage) {
    TempDir dir;
    const std::string good = dir.write("good.bin", "abc");
    Image image;
    RecordingSink sink;
    ASSERT_TRUE(load_image(image, QUELLARD, good.c_str(), sink.sinks()));
    sink.log.clear();
    for (const std::string& bad : {dir.path("missing.bin"), dir.path("")}) {
        SCOPED_TRACE(bad);
        sink.boxes.clear();
        EXPECT_FALSE(load_image(image, QUELLARD, bad.c_str(), sink.sinks()));
        ASSERT_EQ(sink.boxes.size(), 1u);
        EXPECT_EQ(sink.boxes[0].text, "Cannot open file: " + bad);
        EXPECT_EQ(sink.boxes[0].title, "Load Error");
        EXPECT_EQ(sink.field(Field::File), bad);
        EXPECT_EQ(sink.field(Field::Size), "3");
        EXPECT_EQ(sink.field(Field::Sum), "F5F0");
        EXPECT_EQ(image.image_len, 3);
        EXPECT_EQ(sink.log, "");
    }
}

// What is not a regular file is refused as a file that cannot be opened:
// the open returns at once (a FIFO without a writer), and a device never
// passes for an image of its own size (/dev/zero would read a full flash of
// zeros, /dev/null an empty image).
TEST(LoadImage, RefusesAnythingButARegularFileAsItRefusesAMissingOne) {
    struct Case {
        const char* what;
        std::function<std::string(const TempDir&)> make;  // returns the path to load
    };
    const std::vector<Case> cases = {
        {"a FIFO without a writer",
         [](const TempDir& d) {
             const std::string p = d.path("fifo.bin");
             return mkfifo(p.c_str(), 0600) == 0 ? p : "";
         }},
        {"zero.bin linked to /dev/zero",
         [](const TempDir& d) {
             std::string p = d.path("zero.bin");
             std::filesystem::create_symlink("/dev/zero", p);
             return p;
         }},
        {"zero.bin linked to /dev/null",
         [](const TempDir& d) {
             std::string p = d.path("zero.bin");
             std::filesystem::create_symlink("/dev/null", p);
             return p;
         }},
        {"a directory",
         [](const TempDir& d) {
             std::string p = d.path("folder.bin");
             std::filesystem::create_directory(p);
             return p;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string good = dir.write("good.bin", "abc");
        const std::string bad = c.make(dir);
        ASSERT_FALSE(bad.empty());
        for (const Part* part : {&QUELLARD, &QUELLINE}) {
            SCOPED_TRACE(part->name);
            const auto seen = run_bounded([&] {
                Image image;
                RecordingSink sink;
                if (!load_image(image, *part, good.c_str(), sink.sinks())) return std::string();
                sink.log.clear();
                std::ostringstream out;
                out << "loaded=" << load_image(image, *part, bad.c_str(), sink.sinks()) << "\n";
                for (const auto& box : sink.boxes) out << box.title << ": " << box.text << "\n";
                out << "log=" << sink.log << "\n"
                    << "file=" << sink.field(Field::File) << " size=" << sink.field(Field::Size)
                    << " sum=" << sink.field(Field::Sum) << " len=" << image.image_len << "\n";
                return out.str();
            });
            if (!seen) {
                ADD_FAILURE() << "load_image did not return";
                continue;
            }
            EXPECT_EQ(*seen, "loaded=0\nLoad Error: Cannot open file: " + bad +
                                 "\nlog=\nfile=" + bad + " size=3 sum=F5F0 len=3\n");
        }
    }
}

TEST(LoadImage, ASizeErrorKeepsThePreviousImageAndTheNextTextFollowsOnItsLine) {
    TempDir dir;
    const std::string good = dir.write("good.bin", "abc");
    const std::string big = dir.write("big.bin", std::string(40000, '\0'));
    Image image;
    RecordingSink sink;
    ASSERT_TRUE(load_image(image, QUELLINE, good.c_str(), sink.sinks()));
    sink.log.clear();
    EXPECT_FALSE(load_image(image, QUELLINE, big.c_str(), sink.sinks()));
    EXPECT_TRUE(load_image(image, QUELLINE, good.c_str(), sink.sinks()));
    EXPECT_EQ(sink.log.rfind("File size error !!read file: " + good + "\r\n", 0), 0u) << sink.log;
    EXPECT_EQ(image.image_len, 3);
}

TEST(LoadImage, AShorterImageLeavesNoTraceOfALongerOne) {
    TempDir dir;
    const std::string long_path = dir.write("long.bin", std::string(1000, '\x11'));
    const std::string short_path = dir.write("short.bin", "abc");
    Image image;
    RecordingSink sink;
    ASSERT_TRUE(load_image(image, QUELLARD, long_path.c_str(), sink.sinks()));
    ASSERT_TRUE(load_image(image, QUELLARD, short_path.c_str(), sink.sinks()));
    EXPECT_EQ(image.image_len, 3);
    EXPECT_EQ(sink.field(Field::Sum), "F5F0");
    EXPECT_TRUE(std::all_of(image.image_buf.begin() + 3, image.image_buf.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

}  // namespace
}  // namespace quell::uart
