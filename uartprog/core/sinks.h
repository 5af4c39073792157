// The seams between the core and a front end: the log, the message box and
// typed events. The core reports through these only and never draws; the
// window turns the events into its fields and lamp, the command line into
// its progress bar, and tests record them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quell::uart {

class LogSink {
public:
    virtual ~LogSink() = default;
    // Appends text at the very end of the log, exactly as given: line ends
    // included, and none added.
    virtual void log_append(std::string_view text) = 0;
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // A modal message box with an OK button only; returns once it is closed.
    virtual void message_box(std::string_view text, std::string_view title) = 0;
};

// Image loading: ImageOpening first, then ImageRefused or ImageLoaded. A
// refused image leaves the previous one in force.
struct ImageOpening {
    std::string path;
    bool operator==(const ImageOpening&) const = default;
};
// Undecodable: an Intel HEX, S-record or ELF file that gives no image of
// the part's flash (a bad checksum, a malformed line, a byte outside it...).
enum class Refusal { CannotOpen, TooLarge, CannotRead, Undecodable };
struct ImageRefused {
    std::string path;
    Refusal why;
    int error_number = 0;     // CannotRead: the system's errno value
    std::string detail = {};  // Undecodable: what is wrong and where
    bool operator==(const ImageRefused&) const = default;
};
struct ImageLoaded {
    std::string path;
    std::int32_t size;
    std::string crc;  // as shown: four upper-case hexadecimal digits
    bool operator==(const ImageLoaded&) const = default;
};

// An action holds the port from its successful open until it ends.
struct PortHeld {
    std::string port;
    bool operator==(const PortHeld&) const = default;
};
struct PortReleased {
    bool operator==(const PortReleased&) const = default;
};

// The boot loader command whose exchange failed, for a front end that says
// more than the log's "ERROR %d" or "ABORT".
struct FailedExchange {
    std::uint8_t command = 0;   // ISP_CMD_*
    std::uint32_t address = 0;  // for page erase, program and read; else 0
    int code = 0;               // ISP_ERR_*
    bool operator==(const FailedExchange&) const = default;
};

// The stages of a burn, each started, advanced and then finished or failed.
// A stage that fails is not finished: it ends in StageFailed, and the log
// says why. The commands beside the burn have one stage each: read, verify,
// erase (the chip's or pages) or blank check.
enum class Stage { Erase, Program, Verify, Finalize, Read, BlankCheck };
// total: erase steps (pages, or 1 for the whole chip), or bytes.
struct StageStarted {
    Stage stage;
    int total;
    bool operator==(const StageStarted&) const = default;
};
struct StageProgress {
    Stage stage;
    int done;
    int total;
    bool operator==(const StageProgress&) const = default;
};
struct StageFinished {
    Stage stage;
    bool operator==(const StageFinished&) const = default;
};
// The stage that ended the burn, so that a front end can end what it shows
// of it. No stage begins when the information text cannot be had.
struct StageFailed {
    Stage stage{};
    // The exchange that failed, as the programmer keeps it; none when every
    // exchange succeeded but the bytes read back differ from the image.
    std::optional<FailedExchange> exchange;
    bool operator==(const StageFailed&) const = default;
};

using Event = std::variant<ImageOpening, ImageRefused, ImageLoaded, PortHeld, PortReleased,
                           StageStarted, StageProgress, StageFinished, StageFailed>;

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void on_event(const Event& e) = 0;
};

// One front end's set; one object may be all three.
struct Sinks {
    LogSink& log;
    MessageSink& messages;
    EventSink& events;
};

}  // namespace quell::uart
