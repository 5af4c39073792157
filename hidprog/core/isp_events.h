// What a session's operation did, as types: the result every operation
// returns, and the events it emits on the way. Front ends decide by these
// (an exit status, a hint, a bar), never by the texts of the message boxes,
// which stay what the dialog shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "hidprog/core/transport.h"

namespace quell::hid {

// Where an operation is.
enum class IspPhase { Connect, Erase, Write, Verify, Read, FirstWord, Exit };

// Which button's operation.
enum class IspOperation {
    OpenFile,
    Reconnect,
    MassErase,
    Write,
    Read,
    Verify,
    ExitIsp,
    AutoUpdate
};

// Why an operation did not do what its name says.
enum class IspFailureClass {
    None,
    NoBootLoader,     // no boot loader held: the search's time-out, or a report with no device
    ImageUnreadable,  // the image could not be opened or read ("Open file error !!")
    ImageTooLarge,    // larger than the part's flash ("File size error !!")
    ImageRefused,     // an Intel HEX, S-record or ELF file that does not decode
    DumpFile,         // the dump file could not be made or written
    Report,           // a feature report was not taken or not answered
    Mismatch,         // the read-back differed from the image
    Cancelled,        // the file dialog was cancelled: nothing was done
};

struct IspResult {
    IspOperation operation = IspOperation::OpenFile;
    IspFailureClass failure = IspFailureClass::None;
    // Where it ended: the failing phase, else the last one run.
    IspPhase phase = IspPhase::Connect;
    // Flash bytes the operation moved and saw taken: the blocks written,
    // read to the dump or verified; an update's, its blocks written.
    std::size_t bytes = 0;
    // The image offset of the first byte that differed.
    std::optional<std::uint32_t> mismatch_address;
    // The call that failed and its code, as the layer below keeps them.
    HidFailure cause;
    // Auto Update only: whether the first word went in last, and whether the
    // chip acknowledged the exit command (an update whose exit was not
    // acknowledged is still done).
    bool first_word_written = false;
    bool exit_acknowledged = false;

    bool ok() const { return failure == IspFailureClass::None; }
};

// An attempt to find the boot loader, 1 to `limit`, begins (its wait first).
struct Connecting {
    int attempt = 0;
    int limit = 0;
    bool operator==(const Connecting&) const = default;
};
// A phase of one step begins: the erase, the first word, the exit.
struct PhaseStarted {
    IspPhase phase = IspPhase::Connect;
    bool operator==(const PhaseStarted&) const = default;
};
// Block `block` (1 to `total`) of the phase was taken by the chip.
struct BlockWritten {
    int block = 0;
    int total = 0;
    bool operator==(const BlockWritten&) const = default;
};
struct BlockVerified {
    int block = 0;
    int total = 0;
    bool operator==(const BlockVerified&) const = default;
};
struct BlockRead {
    int block = 0;
    int total = 0;
    bool operator==(const BlockRead&) const = default;
};
struct OperationFailed {
    IspPhase phase = IspPhase::Connect;
    IspFailureClass failure = IspFailureClass::None;
    HidFailure cause;
};
struct OperationFinished {
    IspResult result;
};

// One feature report of the session, as it went: what the command line's
// counters (and any tracer) need, without reading the report's bytes again.
struct ReportExchange {
    bool fetched = false;                  // false: a report sent; true: an answer fetched
    std::uint8_t command = 0;              // the request's command byte
    std::uint32_t address = 0;             // the request's address field
    std::span<const std::uint8_t> report;  // the bytes sent, or those fetched
    bool ok = false;
    std::int64_t started_ns = 0;  // on the session's clock
    std::int64_t ended_ns = 0;
};

class ReportObserver {
public:
    virtual ~ReportObserver() = default;
    // Every report the session puts to the transport, sent or fetched.
    virtual void on_report(const ReportExchange& exchange) = 0;
};

using IspEvent = std::variant<Connecting, PhaseStarted, BlockWritten, BlockVerified, BlockRead,
                              OperationFailed, OperationFinished>;

}  // namespace quell::hid
