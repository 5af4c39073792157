// The feature reports byte for byte: what each builder writes, and that it
// leaves every other byte as the previous command left it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hidprog/core/isp_reports.h"

namespace quell::hid {
namespace {

// A buffer that no builder would leave this way, so every byte a builder
// does not own shows that it was left alone.
IspReport stale() {
    IspReport report;
    for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(0xC0 ^ i);
    return report;
}

std::array<std::uint8_t, ISP_BLOCK_SIZE> block_from(std::uint32_t offset) {
    std::array<std::uint8_t, ISP_BLOCK_SIZE> block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>((offset + i) * 3 + 1);
    return block;
}

// `report` must equal `before` except at the given bytes, which must hold
// the given values.
void expect_only(const IspReport& report, const IspReport& before,
                 const std::vector<std::pair<std::size_t, std::uint8_t>>& written) {
    IspReport expected = before;
    for (const auto& [offset, value] : written) expected[offset] = value;
    for (std::size_t i = 0; i < report.size(); ++i)
        EXPECT_EQ(report[i], expected[i]) << "byte " << i;
}

std::vector<std::pair<std::size_t, std::uint8_t>> header(std::uint8_t id, std::uint8_t command,
                                                         std::array<std::uint8_t, 4> address,
                                                         std::array<std::uint8_t, 4> length) {
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes{{0, id}, {1, command}};
    for (std::size_t i = 0; i < 4; ++i) bytes.emplace_back(2 + i, address[i]);
    for (std::size_t i = 0; i < 4; ++i) bytes.emplace_back(6 + i, length[i]);
    bytes.emplace_back(10, 0);
    return bytes;
}

TEST(IspReports, BlockWritesCarryReportIdOneTheAddressLength256AndTheirBlock) {
    struct Case {
        std::uint32_t address;
        std::array<std::uint8_t, 4> address_bytes;
    };
    for (const Case& c : {Case{0x0000, {0, 0, 0, 0}}, Case{0x7F00, {0x00, 0x00, 0x7F, 0x00}},
                          Case{0xFF00, {0x00, 0x00, 0xFF, 0x00}}}) {
        SCOPED_TRACE(c.address);
        const auto block = block_from(c.address);
        IspReport report = stale();
        WriteBlockWriteReport(report, c.address, block);
        auto written = header(1, 0xA8, c.address_bytes, {0x00, 0x00, 0x01, 0x00});
        for (std::size_t i = 0; i < block.size(); ++i) written.emplace_back(12 + i, block[i]);
        expect_only(report, stale(), written);
    }
}

TEST(IspReports, TheShortWriteCarriesReportIdTwoAddressZeroLength32AndItsBytes) {
    std::array<std::uint8_t, ISP_SHORT_WRITE_SIZE> data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x10 + i);
    IspReport report = stale();
    WriteShortWriteReport(report, data);
    auto written = header(2, 0xA8, {0, 0, 0, 0}, {0x00, 0x00, 0x00, 0x20});
    for (std::size_t i = 0; i < data.size(); ++i) written.emplace_back(12 + i, data[i]);
    expect_only(report, stale(), written);
}

TEST(IspReports, AReadRequestWritesItsHeaderOnly) {
    IspReport report = stale();
    WriteReadRequestReport(report, 0x1200);
    expect_only(report, stale(),
                header(2, 0xAA, {0x00, 0x00, 0x12, 0x00}, {0x00, 0x00, 0x01, 0x00}));
}

TEST(IspReports, MassEraseWritesReportIdCommandAndByteTen) {
    IspReport report = stale();
    WriteMassEraseReport(report);
    expect_only(report, stale(), {{0, 2}, {1, 0xA7}, {10, 0}});
}

TEST(IspReports, AnExitAfterAReadRequestKeepsTheRequestsBytesTwoToTen) {
    IspReport report = stale();
    WriteReadRequestReport(report, 0xAB00);
    const IspReport request = report;
    WriteExitReport(report);
    expect_only(report, request, {{0, 2}, {1, 0xA9}});
    EXPECT_EQ(std::vector<std::uint8_t>(report.begin() + 2, report.begin() + 11),
              (std::vector<std::uint8_t>{0x00, 0x00, 0xAB, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
}

TEST(IspReports, TheAnswerBufferIsPreparedWithReportIdOneAndTheRequestsBytesOneToTen) {
    IspReport request = stale();
    WriteReadRequestReport(request, 0x3400);
    IspReport answer = stale();
    std::reverse(answer.begin(), answer.end());
    const IspReport before = answer;
    PrepareReadAnswer(answer, request);
    std::vector<std::pair<std::size_t, std::uint8_t>> written{{0, 1}};
    for (std::size_t i = 1; i <= 10; ++i) written.emplace_back(i, request[i]);
    expect_only(answer, before, written);
}

}  // namespace
}  // namespace quell::hid
