#include "common/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include <boost/crc.hpp>

namespace {

using quell::ComputeCrc16;

std::uint16_t Crc(const std::vector<std::uint8_t>& bytes) {
    return ComputeCrc16(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0xFFFF, 0x0000);
}

// Bit-at-a-time reference written straight from the definition of the CRC,
// so the table and the byte loop are checked against something that shares
// neither.
std::uint16_t BitwiseCrc(const std::vector<std::uint8_t>& bytes, std::uint16_t reg) {
    for (std::uint8_t b : bytes) {
        for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
            const bool in = (b & mask) != 0;
            const bool top = (reg & 0x8000U) != 0;
            reg = static_cast<std::uint16_t>(reg << 1);
            if (in != top) reg = static_cast<std::uint16_t>(reg ^ 0x1021U);
        }
    }
    return reg;
}

TEST(Crc16, NineDigitsGiveThePublishedCheckValue) {
    constexpr std::string_view digits = "123456789";
    const std::vector<std::uint8_t> bytes(digits.begin(), digits.end());
    EXPECT_EQ(Crc(bytes), 0x29B1);
}

TEST(Crc16, EmptyRangeReturnsInitialXorFinal) {
    EXPECT_EQ(ComputeCrc16(nullptr, 0, 0xFFFF, 0x0000), 0xFFFF);
    EXPECT_EQ(ComputeCrc16(nullptr, 0, 0x1234, 0x00FF), 0x12CB);
}

TEST(Crc16, FilledBuffersGiveTheirKnownValues) {
    struct Case {
        std::size_t size;
        std::uint8_t fill;
        std::uint16_t crc;
    };
    for (const Case& c :
         {Case{65536, 0xFF, 0x0000}, Case{32768, 0xFF, 0xFF00}, Case{65536, 0x00, 0x1D0F}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes of " << int{c.fill});
        EXPECT_EQ(Crc(std::vector<std::uint8_t>(c.size, c.fill)), c.crc);
    }
}

TEST(Crc16, TableEntriesMatchTheShiftDefinition) {
    for (unsigned i = 0; i < 256; ++i) {
        const std::vector<std::uint8_t> one{static_cast<std::uint8_t>(i)};
        // With a zero register the CRC of one byte i is exactly table entry i.
        EXPECT_EQ(ComputeCrc16(one.data(), 1, 0, 0), quell::Crc16Table[i]) << "entry " << i;
        EXPECT_EQ(quell::Crc16Table[i], BitwiseCrc(one, 0)) << "entry " << i;
    }
}

TEST(Crc16, FinalXorIsAppliedAfterTheLastByte) {
    const std::vector<std::uint8_t> bytes{'a', 'b', 'c'};
    EXPECT_EQ(ComputeCrc16(bytes.data(), 3, 0xFFFF, 0xFFFF),
              static_cast<std::uint16_t>(Crc(bytes) ^ 0xFFFF));
}

TEST(Crc16, AgreesWithIndependentImplementationsOnRandomData) {
    std::mt19937 rng(20261220);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t len : {1u, 2u, 3u, 7u, 8u, 31u, 32u, 33u, 255u, 256u, 1000u, 4097u, 65536u}) {
        for (int round = 0; round < 4; ++round) {
            std::vector<std::uint8_t> bytes(len);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
            SCOPED_TRACE(testing::Message() << "length " << len << " round " << round);
            EXPECT_EQ(Crc(bytes), BitwiseCrc(bytes, 0xFFFF));
            boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false> boost_crc;
            boost_crc.process_bytes(bytes.data(), bytes.size());
            EXPECT_EQ(Crc(bytes), boost_crc.checksum());
        }
    }
}

}  // namespace
