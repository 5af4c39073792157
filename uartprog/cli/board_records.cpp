#include "uartprog/cli/board_records.h"

#include <cstdio>
#include <utility>
#include <variant>

#include "common/cli/exit_status.h"
#include "common/system_error_text.h"
#include "uartprog/core/isp.h"

namespace quell::uart::cli {

namespace {

constexpr int kHeadBytes = 8;

}  // namespace

const char* stage_record_name(Stage stage) {
    switch (stage) {
        case Stage::Erase:
            return "erase";
        case Stage::Program:
            return "program";
        case Stage::Verify:
            return "verify";
        case Stage::Finalize:
            return "finalize";
        case Stage::Read:
            return "read";
        case Stage::BlankCheck:
            return "blank-check";
    }
    return "";
}

std::string isp_command_name(std::uint8_t command) {
    switch (command) {
        case ISP_CMD_ERASE_CHIP:
            return "ISP_CMD_ERASE_CHIP";
        case ISP_CMD_PROGRAM:
            return "ISP_CMD_PROGRAM";
        case ISP_CMD_FINISH:
            return "ISP_CMD_FINISH";
        case ISP_CMD_READ:
            return "ISP_CMD_READ";
        case ISP_CMD_ERASE_PAGE:
            return "ISP_CMD_ERASE_PAGE";
        case ISP_CMD_GET_INFO:
            return "ISP_CMD_GET_INFO";
        default:
            break;
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(command));
    return text;
}

std::optional<std::string> isp_error_name(int code) {
    switch (code) {
        case ISP_ERR_TIMEOUT:
            return "ISP_ERR_TIMEOUT";
        case ISP_ERR_READ:
            return "ISP_ERR_READ";
        case ISP_ERR_HEADER:
            return "ISP_ERR_HEADER";
        case ISP_ERR_CHECKSUM:
            return "ISP_ERR_CHECKSUM";
        default:
            return std::nullopt;
    }
}

BoardRecorder::BoardRecorder(quell::cli::RecordWriter* records, std::optional<std::string> board,
                             EventSink& inner)
    : records_(records), board_(std::move(board)), inner_(inner) {}

void BoardRecorder::on_event(const Event& e) {
    if (const auto* started = std::get_if<StageStarted>(&e)) {
        if (records_ != nullptr && stage_ != started->stage)
            records_->stage(board_, stage_record_name(started->stage));
        stage_ = started->stage;
    } else if (const auto* advanced = std::get_if<StageProgress>(&e)) {
        if (advanced->stage == Stage::Program) body_programmed_ = advanced->done;
        if (advanced->stage == Stage::Finalize) head_programmed_ = true;
    } else if (const auto* failed = std::get_if<StageFailed>(&e)) {
        stage_ = failed->stage;
    }
    inner_.on_event(e);
}

std::uint64_t BoardRecorder::bytes_programmed() const {
    return static_cast<std::uint64_t>(body_programmed_ > 0 ? body_programmed_ : 0) +
           (head_programmed_ ? kHeadBytes : 0);
}

void BoardRecorder::note_run(const UartProgrammer& programmer, const GuardedLink& link) {
    exchange_ = programmer.failed_exchange();
    port_failure_ = link.last_failure();
    info_ = link.info_text();
}

void BoardRecorder::finish(int status, double seconds, std::uint64_t bytes,
                           const std::optional<std::string>& log_path) const {
    if (records_ == nullptr) return;
    using quell::cli::Programmer;
    if (status != quell::cli::kExitOk) {
        quell::cli::FailureRecord failure;
        failure.board = board_;
        failure.failure_class = quell::cli::status_name(status, Programmer::Serial);
        if (stage_) failure.stage = stage_record_name(*stage_);
        if (const auto& exchange = exchange_) {
            failure.call = isp_command_name(exchange->command);
            const bool addressed = exchange->command == ISP_CMD_PROGRAM ||
                                   exchange->command == ISP_CMD_READ ||
                                   exchange->command == ISP_CMD_ERASE_PAGE;
            if (addressed) failure.address = exchange->address;
            failure.code = exchange->code;
            failure.detail = isp_error_name(exchange->code);
        } else if (status == quell::cli::kExitNotFound && !port_failure_.call.empty()) {
            failure.call = port_failure_.call;
            failure.code = port_failure_.error;
            failure.detail = quell::failure_code_text(port_failure_.call, port_failure_.error);
        } else if (refusal_ && refusal_->error_number != 0) {
            failure.code = refusal_->error_number;
            failure.detail = quell::errno_text(refusal_->error_number);
        }
        records_->failure(failure);
    }
    quell::cli::ResultRecord result;
    result.board = board_;
    result.status = status;
    result.status_name = quell::cli::status_name(status, Programmer::Serial);
    result.bytes = bytes;
    result.seconds = seconds;
    result.info = info_;
    result.log = log_path;
    records_->result(result);
}

}  // namespace quell::uart::cli
