// The records of a run, as JSON Lines (--json FILE on both command lines):
// one object a line, whole and flushed as it happens, so that a production
// line's records can be followed and kept. The kinds and their fields are
// those of docs/records.schema.json; every record names its kind in
// "record" and its run in "run".
//
// One writer serves the single run, every board of a production line at
// once and the station mode: its functions are thread-safe, one a kind of
// record. Whatever comes before the run record is held back and written
// right after it, so a file's first line is always the run record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/board_log_file.h"

namespace quell::cli {

// When a run began and which run it is: the run record's time and id, and
// the time and id in the names of its boards' log files.
struct RunStamp {
    std::int64_t unix_ms = 0;
    std::string id;  // 16 lower-case hexadecimal digits, from std::random_device
};
RunStamp new_run_stamp();

// Milliseconds since 1970 in UTC, now.
std::int64_t unix_ms_now();
// "2027-01-01T23:59:59.123Z".
std::string utc_time_text(std::int64_t unix_ms);
// "20270101T235959.123Z": the same, with nothing Windows refuses in a name.
std::string file_time_text(std::int64_t unix_ms);

// A board's log file for one run: "NAME.log" (the platform's name for the
// board) becomes "NAME-<file time>-<run id>.log", so that no run's log
// takes the name of an earlier one.
std::string run_log_file_name(std::string_view log_file_name, const RunStamp& stamp);

// The image as the run record gives it.
struct ImageRecord {
    std::string path;
    // The file's bytes as read now; unset when it cannot be read as a
    // regular file (or holds more than kMaxHashedBytes).
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;  // 64 lower-case hexadecimal digits
    // The CRC-16 as the programs show it (four upper-case hexadecimal
    // digits); unset when the image was refused before one was made.
    std::optional<std::string> crc;
};
inline constexpr std::uint64_t kMaxHashedBytes = std::uint64_t{1} << 30;

// `path`'s size and SHA-256, the CRC left to the caller.
ImageRecord image_record(const std::string& path);

struct RunRecord {
    std::string program;  // "uartprog-cli", "hidprog-cli"
    std::string version;
    std::string command;  // "burn", "update", "get-info", ...
    std::string part;     // "QUELLARD", "QUELLINE"
    std::vector<std::string> boards;
    std::optional<ImageRecord> image;  // absent for a command without an image
    std::optional<std::string> log_dir;
};

struct FailureRecord {
    std::optional<std::string> board;
    std::string failure_class;  // "command-failed", "report", ...
    std::optional<std::string> stage;
    // The boot loader command ("ISP_CMD_PROGRAM") or the system's call
    // ("open", "HidD_SetFeature", "ioctl (SFEATURE)").
    std::optional<std::string> call;
    std::optional<std::uint32_t> address;
    // ISP_ERR_* of a serial command; an errno value, or on Windows the
    // Win32 code of a Win32 call; with its words in `detail`.
    std::optional<int> code;
    std::optional<std::string> detail;
};

struct ResultRecord {
    std::optional<std::string> board;
    int status = 0;
    std::string status_name;
    std::uint64_t bytes = 0;
    double seconds = 0;
    std::optional<std::string> info;  // the chip's information text (serial)
    std::optional<std::string> log;   // the board's log file, in a production line
};

class RecordWriter {
public:
    RecordWriter() = default;
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;
    ~RecordWriter();

    // "-": standard output, which then carries the records alone; any other
    // name a file made, or replaced when it is a regular file of its own,
    // never written through a link (BoardLogFile's rule). Every record
    // names `stamp`'s run. False, with `error` a sentence, when it cannot be
    // had.
    bool open(const std::string& target, const RunStamp& stamp, std::string& error);
    bool is_open() const { return out_ != nullptr; }
    bool to_standard_output() const { return to_stdout_; }

    void run(const RunRecord& record);
    void stage(const std::optional<std::string>& board, std::string_view stage);
    void failure(const FailureRecord& record);
    void result(const ResultRecord& record);
    // Text of the single run's log as it comes: one `log` record a whole
    // line, its line end left off; what is left of a line goes out when
    // another board's text comes, with end_log() or at close().
    void log(const std::optional<std::string>& board, std::string_view text);
    void end_log();

    // Closes the file (standard output is flushed); false when any record
    // was lost, with the reason in error_text().
    bool close();
    bool ok() const;
    std::string error_text() const;

private:
    void emit(const std::string& line);
    void log_line(const std::optional<std::string>& board, std::string_view line);

    mutable std::mutex mutex_;
    std::FILE* out_ = nullptr;
    bool to_stdout_ = false;
    std::string target_;
    quell::fleet::BoardLogFile file_;
    RunStamp stamp_;
    bool run_written_ = false;
    std::vector<std::string> held_;  // records before the run record, in order
    std::optional<std::string> log_board_;
    std::string log_pending_;
    int error_ = 0;
};

}  // namespace quell::cli
