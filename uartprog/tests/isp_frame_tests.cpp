#include <gtest/gtest.h>

#include <vector>

#include "uartprog/core/isp.h"

namespace quell::uart {
namespace {

std::vector<std::uint8_t> bytes_of(const IspBuffer& frame, int length) {
    return {frame.begin(), frame.begin() + length};
}

TEST(IspFrames, ShortFramesMatchTheWorkedExamples) {
    struct Case {
        std::uint8_t command;
        std::vector<std::uint8_t> frame;
    };
    for (const Case& c : {Case{ISP_CMD_GET_INFO, {0x0F, 0x01, 0x06, 0xAF, 0x00, 0xC5}},
                          Case{ISP_CMD_ERASE_CHIP, {0x0F, 0x01, 0x06, 0xA7, 0x00, 0xBD}},
                          Case{ISP_CMD_FINISH, {0x0F, 0x01, 0x06, 0xA9, 0x00, 0xBF}}}) {
        IspBuffer frame{};
        const int length = isp_frame_short(frame, c.command, 0);
        EXPECT_EQ(bytes_of(frame, length), c.frame) << "command " << int{c.command};
    }
}

TEST(IspFrames, AddressedFramesMatchTheWorkedExamples) {
    IspBuffer frame{};
    int length = isp_frame_addressed(frame, ISP_CMD_ERASE_PAGE, 0, 0x2000, 0, nullptr);
    EXPECT_EQ(bytes_of(frame, length),
              (std::vector<std::uint8_t>{0x0F, 0x01, 0x0D, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x20, 0x00, 0xE8}));
    length = isp_frame_addressed(frame, ISP_CMD_READ, 0, 0x2008, isp_data_count(5), nullptr);
    EXPECT_EQ(bytes_of(frame, length),
              (std::vector<std::uint8_t>{0x0F, 0x01, 0x0D, 0xAA, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
                                         0x20, 0x08, 0xF7}));
}

TEST(IspFrames, AddressIsSentMostSignificantByteFirst) {
    IspBuffer frame{};
    isp_frame_addressed(frame, ISP_CMD_READ, 0, 0x12345678, 4, nullptr);
    EXPECT_EQ(frame[8], 0x12);
    EXPECT_EQ(frame[9], 0x34);
    EXPECT_EQ(frame[10], 0x56);
    EXPECT_EQ(frame[11], 0x78);
}

TEST(IspFrames, DataCountIsCutTo128ThenRoundedUpToWholeWords) {
    const std::vector<std::pair<int, int>> cases = {
        {1, 4},   {2, 4},     {3, 4},     {4, 4},     {5, 8},     {8, 8},     {9, 12},   {24, 24},
        {32, 32}, {125, 128}, {127, 128}, {128, 128}, {129, 128}, {200, 128}, {255, 128}};
    for (auto [wanted, sent] : cases) {
        EXPECT_EQ(isp_data_count(wanted), sent) << "count " << wanted;
    }
}

TEST(IspFrames, ProgramFrameCarriesTheRoundedDataAndItsLength) {
    std::vector<std::uint8_t> source(32);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i + 1);
    struct Case {
        int count;
        int frame_length;
        int count_byte;
    };
    for (const Case& c : {Case{24, 37, 0x18}, Case{3, 17, 4}}) {
        SCOPED_TRACE(::testing::Message() << c.count << " bytes");
        IspBuffer frame{};
        const int length = isp_frame_addressed(frame, ISP_CMD_PROGRAM, 0, 0x0008,
                                               isp_data_count(c.count), source.data());
        ASSERT_EQ(length, c.frame_length);
        EXPECT_EQ(frame[2], c.frame_length);
        EXPECT_EQ(frame[3], ISP_CMD_PROGRAM);
        EXPECT_EQ(frame[5], c.count_byte);
        EXPECT_EQ(frame[6], 0);
        EXPECT_EQ(frame[7], 0);
        // The padding to a whole word is taken from the source as well.
        const auto n = static_cast<std::size_t>(length);
        for (std::size_t i = 0; i < static_cast<std::size_t>(c.count_byte); ++i) {
            EXPECT_EQ(frame[12 + i], source[i]);
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) sum += frame[i];
        EXPECT_EQ(frame[n - 1], sum & 0xFF);
    }
}

TEST(IspFrames, SetChecksumUsesTheLengthByte) {
    IspBuffer frame{};
    frame.fill(0x77);  // bytes beyond the frame must not count
    frame[0] = 0x0F;
    frame[1] = 0x01;
    frame[2] = 0x06;
    frame[3] = 0xAF;
    frame[4] = 0x00;
    isp_set_checksum(frame.data());
    EXPECT_EQ(frame[5], 0xC5);
    EXPECT_EQ(frame[6], 0x77);
}

}  // namespace
}  // namespace quell::uart
