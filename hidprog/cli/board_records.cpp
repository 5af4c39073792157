#include "hidprog/cli/board_records.h"

#include <cstdio>

#include <algorithm>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "common/cli/exit_status.h"
#include "common/system_error_text.h"
#include "hidprog/core/image_file.h"

namespace quell::hid::cli {

std::string crc_text(std::uint16_t crc) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(crc));
    return text;
}

ImageFacts image_facts(const std::string& path, const quell::Part& part) {
    ImageFacts facts;
    std::vector<std::uint8_t> buffer(CRC_SPAN);
    const quell::ImageRead image = LoadImageFile(path, std::span<std::uint8_t, CRC_SPAN>(buffer),
                                                 static_cast<std::size_t>(part.flash_size));
    if (!image.ok()) return facts;
    facts.read = true;
    facts.size = image.count;
    facts.crc = ChecksumImageCrc(std::span<const std::uint8_t, CRC_SPAN>(buffer.data(), CRC_SPAN));
    return facts;
}

std::uint64_t image_bytes_programmed(const IspResult& result, std::uint64_t image_size) {
    constexpr std::uint64_t kFirstWord = 4;
    const std::uint64_t written = std::min<std::uint64_t>(result.bytes, image_size);
    std::uint64_t total = written > kFirstWord ? written - kFirstWord : 0;
    if (result.first_word_written) total += std::min(kFirstWord, image_size);
    return total;
}

const char* phase_record_name(IspPhase phase) {
    switch (phase) {
        case IspPhase::Connect:
            return "connect";
        case IspPhase::Erase:
            return "erase";
        case IspPhase::Write:
            return "write";
        case IspPhase::Verify:
            return "verify";
        case IspPhase::Read:
            return "read";
        case IspPhase::FirstWord:
            return "first-word";
        case IspPhase::Exit:
            return "exit";
    }
    return "";
}

const char* failure_class_name(IspFailureClass failure) {
    switch (failure) {
        case IspFailureClass::None:
            return "none";
        case IspFailureClass::NoBootLoader:
            return "no-boot-loader";
        case IspFailureClass::ImageUnreadable:
            return "image-unreadable";
        case IspFailureClass::ImageTooLarge:
            return "image-too-large";
        case IspFailureClass::ImageRefused:
            return "image-refused";
        case IspFailureClass::DumpFile:
            return "dump-file";
        case IspFailureClass::Report:
            return "report";
        case IspFailureClass::Mismatch:
            return "mismatch";
        case IspFailureClass::Cancelled:
            return "cancelled";
    }
    return "";
}

void BoardRecorder::enter(IspPhase phase) {
    if (records_ != nullptr && phase_ != phase) records_->stage(board_, phase_record_name(phase));
    phase_ = phase;
}

void BoardRecorder::on_event(const IspEvent& event) {
    if (std::holds_alternative<Connecting>(event)) {
        enter(IspPhase::Connect);
    } else if (const auto* p = std::get_if<PhaseStarted>(&event)) {
        enter(p->phase);
    } else if (std::holds_alternative<BlockWritten>(event)) {
        enter(IspPhase::Write);
    } else if (std::holds_alternative<BlockVerified>(event)) {
        enter(IspPhase::Verify);
    } else if (std::holds_alternative<BlockRead>(event)) {
        enter(IspPhase::Read);
    }
    if (inner_ != nullptr) inner_->on_event(event);
}

void BoardRecorder::on_report(const ReportExchange& exchange) {
    if (!exchange.ok) {
        failed_report_ = exchange;
        failed_report_->report = {};  // the bytes are the session's, gone after the call
    }
    if (next_ != nullptr) next_->on_report(exchange);
}

void BoardRecorder::finish(int status, double seconds, std::uint64_t bytes,
                           const std::optional<std::string>& log_path) const {
    const std::optional<IspResult>& result = result_;
    if (records_ == nullptr) return;
    using quell::cli::Programmer;
    const std::string name = quell::cli::status_name(status, Programmer::Hid);
    if (status != quell::cli::kExitOk) {
        quell::cli::FailureRecord failure;
        failure.board = board_;
        // The operation's own class where it failed; else what ended the
        // board (a stop, a log that could not be written, no device).
        const bool failed_itself = result && !result->ok() &&
                                   status < quell::cli::kExitSignalBase &&
                                   status != quell::cli::kExitOutput;
        failure.failure_class = failed_itself ? failure_class_name(result->failure) : name;
        if (result) failure.stage = phase_record_name(result->phase);
        if (result && !result->cause.call.empty()) {
            failure.call = result->cause.call;
            failure.code = result->cause.error_number;
            failure.detail =
                !result->cause.detail.empty()
                    ? result->cause.detail
                    : quell::failure_code_text(result->cause.call, result->cause.error_number);
        }
        if (result && result->mismatch_address) {
            failure.address = *result->mismatch_address;
        } else if (failed_report_ && result && result->failure == IspFailureClass::Report) {
            failure.address = failed_report_->address;
        }
        records_->failure(failure);
    }
    quell::cli::ResultRecord record;
    record.board = board_;
    record.status = status;
    record.status_name = name;
    record.bytes = bytes;
    record.seconds = seconds;
    record.log = log_path;
    records_->result(record);
}

}  // namespace quell::hid::cli
