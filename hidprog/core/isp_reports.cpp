#include "hidprog/core/isp_reports.h"

#include <algorithm>

namespace quell::hid {

namespace {

void put_be32(IspReport& report, std::size_t offset, std::uint32_t value) {
    report[offset] = static_cast<std::uint8_t>(value >> 24);
    report[offset + 1] = static_cast<std::uint8_t>(value >> 16);
    report[offset + 2] = static_cast<std::uint8_t>(value >> 8);
    report[offset + 3] = static_cast<std::uint8_t>(value);
}

void put_header(IspReport& report, std::uint8_t report_id, std::uint8_t opcode,
                std::uint32_t address, std::uint32_t length) {
    report[0] = report_id;
    report[1] = opcode;
    put_be32(report, 2, address);
    put_be32(report, 6, length);
    report[10] = 0;
}

}  // namespace

void WriteMassEraseReport(IspReport& report) {
    report[0] = COMMAND_REPORT_ID;
    report[1] = ISP_CMD_MASS_ERASE;
    report[10] = 0;
}

void WriteBlockWriteReport(IspReport& report, std::uint32_t address,
                           std::span<const std::uint8_t, ISP_BLOCK_SIZE> data) {
    put_header(report, DATA_REPORT_ID, ISP_CMD_WRITE, address, ISP_BLOCK_SIZE);
    std::copy(data.begin(), data.end(), report.begin() + ISP_DATA_OFFSET);
}

void WriteShortWriteReport(IspReport& report,
                           std::span<const std::uint8_t, ISP_SHORT_WRITE_SIZE> data) {
    put_header(report, COMMAND_REPORT_ID, ISP_CMD_WRITE, 0, ISP_SHORT_WRITE_SIZE);
    std::copy(data.begin(), data.end(), report.begin() + ISP_DATA_OFFSET);
}

void WriteReadRequestReport(IspReport& report, std::uint32_t address) {
    put_header(report, COMMAND_REPORT_ID, ISP_CMD_READ, address, ISP_BLOCK_SIZE);
}

void WriteExitReport(IspReport& report) {
    report[0] = COMMAND_REPORT_ID;
    report[1] = ISP_CMD_EXIT;
}

void PrepareReadAnswer(IspReport& answer, const IspReport& request) {
    answer[0] = DATA_REPORT_ID;
    std::copy(request.begin() + 1, request.begin() + 11, answer.begin() + 1);
}

}  // namespace quell::hid
