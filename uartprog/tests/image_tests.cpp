#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crc16.h"
#include "common/testing/temp_dir.h"
#include "uartprog/core/image.h"
#include "uartprog/tests/recording_sink.h"

namespace quell::uart {
namespace {

using quell::testing::TempDir;
using test::Field;
using test::RecordingSink;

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
