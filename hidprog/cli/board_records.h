// What one board's operation gives the records (--json): a stage record at
// each phase the operation enters, and at its end the failure, if any, and
// the result. The single command, every board of a production line and the
// station mode record through it alike; and the image as both see it once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/cli/records.h"
#include "common/part.h"
#include "hidprog/core/dialog_sinks.h"
#include "hidprog/core/isp_events.h"

namespace quell::hid::cli {

// The image as a production line sees it once, before any board: its size
// and the CRC the single command's `open` shows (0 when it cannot be read:
// each board's update then says so in its log).
struct ImageFacts {
    bool read = false;
    std::uint64_t size = 0;  // as read: the flash and one byte more at most
    std::uint16_t crc = 0;
    bool empty() const { return read && size == 0; }
};
ImageFacts image_facts(const std::string& path, const quell::Part& part);

// A CRC-16 as the summary and the records give it: "%04X".
std::string crc_text(std::uint16_t crc);

// The image's bytes now in the flash: those of its blocks written, less its
// first word until that is written last.
std::uint64_t image_bytes_programmed(const IspResult& result, std::uint64_t image_size);

// "connect", "erase", "write", "verify", "read", "first-word", "exit".
const char* phase_record_name(IspPhase phase);
// "no-boot-loader", "report", "mismatch", ...
const char* failure_class_name(IspFailureClass failure);

// Sits between the session and the board's own progress sink, which still
// gets every call, and before the report observer, which still sees every
// report. It outlives the session, so that a board's end (its log closed)
// is recorded after the operation.
class BoardRecorder final : public ProgressSink, public ReportObserver {
public:
    // `records` may be null: then nothing is recorded.
    BoardRecorder(quell::cli::RecordWriter* records, std::optional<std::string> board)
        : records_(records), board_(std::move(board)) {}

    // Where the calls go on to while a session runs; null: nowhere.
    void attach(ProgressSink* inner, ReportObserver* next) {
        inner_ = inner;
        next_ = next;
    }
    void progress_range(int low, int high) override {
        if (inner_ != nullptr) inner_->progress_range(low, high);
    }
    void progress_position(int position) override {
        if (inner_ != nullptr) inner_->progress_position(position);
    }
    void progress_step(int step) override {
        if (inner_ != nullptr) inner_->progress_step(step);
    }
    void on_event(const IspEvent& event) override;
    void on_report(const ReportExchange& exchange) override;

    // What the operation returned, for the failure record.
    void note_result(const IspResult& result) { result_ = result; }

    // The failure record when `status` is not 0, then the result record.
    void finish(int status, double seconds, std::uint64_t bytes,
                const std::optional<std::string>& log_path) const;

private:
    void enter(IspPhase phase);

    quell::cli::RecordWriter* records_;
    std::optional<std::string> board_;
    ProgressSink* inner_ = nullptr;
    ReportObserver* next_ = nullptr;
    std::optional<IspResult> result_;
    std::optional<IspPhase> phase_;
    // The request of the last report that was not taken or answered.
    std::optional<ReportExchange> failed_report_;
};

}  // namespace quell::hid::cli
