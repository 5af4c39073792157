// What one board's run gives the records (--json): a stage record at each
// stage the burn begins, and at its end the failure, if any, and the
// result. The single run, every board of a production line and the station
// mode record through it alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/cli/records.h"
#include "uartprog/cli/guarded_link.h"
#include "uartprog/core/burn.h"
#include "uartprog/core/sinks.h"

namespace quell::uart::cli {

// "erase", "program", "verify", "finalize".
const char* stage_record_name(Stage stage);
// "ISP_CMD_PROGRAM", ...; "0xNN" for a byte that is no command.
std::string isp_command_name(std::uint8_t command);
// "ISP_ERR_TIMEOUT", ...; nothing for a code that is none of them.
std::optional<std::string> isp_error_name(int code);

// Sits between the core and the board's own event sink, which still gets
// every event.
class BoardRecorder final : public EventSink {
public:
    // `records` may be null: then only the bytes are counted.
    BoardRecorder(quell::cli::RecordWriter* records, std::optional<std::string> board,
                  EventSink& inner);

    void on_event(const Event& e) override;

    // What the chip acknowledged: the body chunk by chunk, the head once it
    // is written and read back.
    std::uint64_t bytes_programmed() const;

    // Once the board's action has ended: the failed exchange, the port's
    // failure and the chip's information text, kept for finish().
    void note_run(const UartProgrammer& programmer, const GuardedLink& link);

    // The failure record when `status` is not 0, then the result record with
    // `bytes`: those programmed for a burn (bytes_programmed), else those the
    // command read, compared, checked or erased.
    void finish(int status, double seconds, std::uint64_t bytes,
                const std::optional<std::string>& log_path) const;

    // For a board that ended before its burn (its image refused): the
    // failure's facts as the load's refusal gives them.
    void set_refusal(const ImageRefused& refusal) { refusal_ = refusal; }

private:
    quell::cli::RecordWriter* records_;
    std::optional<std::string> board_;
    EventSink& inner_;
    std::optional<Stage> stage_;
    int body_programmed_ = 0;
    bool head_programmed_ = false;
    std::optional<ImageRefused> refusal_;
    std::optional<FailedExchange> exchange_;
    LinkFailure port_failure_;
    std::optional<std::string> info_;
};

}  // namespace quell::uart::cli
