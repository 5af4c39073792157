/*
 * Builds each record as a JSON object, turns it into one line of text and writes that line under a
 * mutex shared by the boards' threads. Lines that come before the run record wait in memory and
 * follow it once it is written, or go out at close if it never comes. Log text takes a longer way:
 * it is gathered until a line end arrives, and then becomes a record like the others. The first
 * write error is remembered and later ones don't replace it, so callers can go on and ask at the
 * end.
 */
#include "common/cli/records.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "common/regular_file.h"
#include "common/sha256.h"
#include "common/system_error_text.h"

namespace quell::cli {

namespace {

using Json = nlohmann::ordered_json;

// Text from outside (a port's name, a chip's information text, a path) need
// not be UTF-8; a byte that is no part of one is written as U+FFFD rather
// than failing the record.
std::string dumped(const Json& record) {
    // Indent -1 puts the object on one line, and a line end inside a string is escaped, so the
    // appended one is the only real line end in a record.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

// Keeps the key in the record with a null value when there is nothing to tell, unlike the fields
// added under an if, which are then absent.
template <typename T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The ISO 8601 form, extended ("2027-01-01T23:59:59.123Z") or basic
// ("20270101T235959.123Z").
std::string time_text(std::int64_t unix_ms, bool basic) {
    const std::chrono::sys_time<std::chrono::milliseconds> at{std::chrono::milliseconds(unix_ms)};
    // Floor rounds towards the past, so the time of day is not negative even before 1970: -1 ms
    // gives 1969-12-31 and 23:59:59.999, where truncation would pick the wrong day.
    const auto midnight = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day date(midnight);
    const std::chrono::hh_mm_ss time(at - midnight);
    const int year = static_cast<int>(date.year());
    const auto month = static_cast<unsigned>(date.month());
    const auto day = static_cast<unsigned>(date.day());
    const auto hours = static_cast<int>(time.hours().count());
    const auto minutes = static_cast<int>(time.minutes().count());
    const auto seconds = static_cast<int>(time.seconds().count());
    const auto ms = static_cast<int>(time.subseconds().count());
    char text[40];
    if (basic) {
        std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02d.%03dZ", year, month, day, hours,
                      minutes, seconds, ms);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year, month, day,
                      hours, minutes, seconds, ms);
    }
    return text;
}

}  // namespace

std::int64_t unix_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string utc_time_text(std::int64_t unix_ms) { return time_text(unix_ms, false); }

std::string file_time_text(std::int64_t unix_ms) { return time_text(unix_ms, true); }

RunStamp new_run_stamp() {
    std::random_device source;
    // Two 32-bit draws fill the upper and lower halves of the id. Printed with leading zeros it
    // has 16 digits, and the 17th char of the buffer is for the terminating zero.
    const std::uint64_t id = (std::uint64_t{source()} << 32) ^ std::uint64_t{source()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return {unix_ms_now(), text};
}

// With time 1500 and id X, "A.log" becomes "A-19700101T000001.500Z-X.log". A name without the
// extension is kept whole and gains it.
std::string run_log_file_name(std::string_view log_file_name, const RunStamp& stamp) {
    constexpr std::string_view kExtension = ".log";
    std::string_view stem = log_file_name;
    if (stem.ends_with(kExtension)) stem.remove_suffix(kExtension.size());
    return std::string(stem) + '-' + file_time_text(stamp.unix_ms) + '-' + stamp.id +
           std::string(kExtension);
}

// Size and hash are set together, after the last read: a failure halfway leaves both unset rather
// than describing part of the file. An empty file gets size 0 and the hash of no bytes.
ImageRecord image_record(const std::string& path) {
    ImageRecord image;
    image.path = path;
    RegularFile file;
    if (!file.open(path)) return image;
    Sha256 hash;
    std::vector<std::uint8_t> chunk(1 << 16);
    std::uint64_t size = 0;
    for (;;) {
        const std::int64_t n = file.read_at(chunk.data(), chunk.size(), size);
        if (n < 0) return image;
        if (n == 0) break;
        size += static_cast<std::uint64_t>(n);
        // Checked after adding the chunk, so a file of exactly kMaxHashedBytes is still hashed and
        // one byte more is not.
        if (size > kMaxHashedBytes) return image;
        hash.update(std::span(chunk).first(static_cast<std::size_t>(n)));
    }
    image.size = size;
    image.sha256 = hex_of(hash.finish());
    return image;
}

RecordWriter::~RecordWriter() {
    // What close() would report is lost here; the caller that cares closes.
    try {
        close();
    } catch (...) {
    }
}

bool RecordWriter::open(const std::string& target, const RunStamp& stamp, std::string& error) {
    std::lock_guard lock(mutex_);
    stamp_ = stamp;
    target_ = target;
    if (target == "-") {
        out_ = stdout;
        to_stdout_ = true;
        return true;
    }
    std::string why;
    if (!file_.open(target, why)) {
        // BoardLogFile speaks of a log file; this one holds the records.
        const std::string said = "log file " + target;
        if (const auto at = why.find(said); at != std::string::npos)
            why.replace(at, said.size(), "records file " + target);
        error = "--json: " + why;
        return false;
    }
    out_ = file_.stream();
    // out_ is null again on this path, so the writer counts as not open. The error number is read
    // before the file is closed.
    if (out_ == nullptr) {
        error = "--json: cannot write the records file " + target + ": " +
                quell::errno_text(file_.error_number());
        file_.close();
        return false;
    }
    return true;
}

// The caller must hold mutex_; it is not recursive, so locking here would hang. Without an open
// output the line is dropped.
void RecordWriter::emit(const std::string& line) {
    // Under the lock: one whole line, flushed, whichever board's thread.
    if (out_ == nullptr) return;
    if (!run_written_) {
        held_.push_back(line);
        return;
    }
    // Cleared first so that an old errno is not taken for this failure's; if the call sets none,
    // EIO stands in and error_ is still nonzero.
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
        if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    }
}

namespace {

Json head(std::string_view kind, const RunStamp& stamp) {
    Json record;
    record["record"] = kind;
    record["run"] = stamp.id;
    record["time"] = utc_time_text(unix_ms_now());
    return record;
}

}  // namespace

void RecordWriter::run(const RunRecord& r) {
    std::lock_guard lock(mutex_);
    if (out_ == nullptr || run_written_) return;
    Json record = head("run", stamp_);
    // Replaces the time head() took, so the record carries the run's start and not the moment of
    // writing. The key keeps its place in the object.
    record["time"] = utc_time_text(stamp_.unix_ms);
    record["program"] = r.program;
    record["version"] = r.version;
    record["command"] = r.command;
    record["part"] = r.part;
    record["boards"] = r.boards;
    if (r.image) {
        record["image"] = {{"path", r.image->path},
                           {"size", or_null(r.image->size)},
                           {"sha256", or_null(r.image->sha256)},
                           {"crc", or_null(r.image->crc)}};
    }
    if (r.log_dir) record["log_dir"] = *r.log_dir;
    // Must be set before emit(), which would otherwise put the run record itself among the held
    // lines.
    run_written_ = true;
    emit(dumped(record));
    std::vector<std::string> held;
    held.swap(held_);
    for (const std::string& line : held) emit(line);
}

// The lock is taken before head() reads the clock, so threads stamp their records in the order
// they write them.
void RecordWriter::stage(const std::optional<std::string>& board, std::string_view stage) {
    std::lock_guard lock(mutex_);
    Json record = head("stage", stamp_);
    record["board"] = or_null(board);
    record["stage"] = stage;
    emit(dumped(record));
}

void RecordWriter::failure(const FailureRecord& r) {
    std::lock_guard lock(mutex_);
    Json record = head("failure", stamp_);
    record["board"] = or_null(r.board);
    record["class"] = r.failure_class;
    record["stage"] = or_null(r.stage);
    record["call"] = or_null(r.call);
    record["address"] = or_null(r.address);
    record["code"] = or_null(r.code);
    record["detail"] = or_null(r.detail);
    emit(dumped(record));
}

// Seconds are rounded to the nearest thousandth: 1.23456 becomes 1235 ms and is written as 1.235.
void RecordWriter::result(const ResultRecord& r) {
    std::lock_guard lock(mutex_);
    Json record = head("result", stamp_);
    record["board"] = or_null(r.board);
    record["status"] = r.status;
    record["status_name"] = r.status_name;
    record["bytes"] = r.bytes;
    // Milliseconds are what a board's seconds mean; more digits are noise.
    record["seconds"] = static_cast<double>(std::llround(r.seconds * 1000.0)) / 1000.0;
    record["info"] = or_null(r.info);
    if (r.log) record["log"] = *r.log;
    emit(dumped(record));
}

// Called with mutex_ held, by log() and end_log().
void RecordWriter::log_line(const std::optional<std::string>& board, std::string_view line) {
    Json record = head("log", stamp_);
    record["board"] = or_null(board);
    record["text"] = line;
    emit(dumped(record));
}

void RecordWriter::log(const std::optional<std::string>& board, std::string_view text) {
    std::lock_guard lock(mutex_);
    // An unfinished line belongs to the board that sent it, so it goes out under that name before
    // log_board_ changes; otherwise two boards' text would run together.
    if (board != log_board_ && !log_pending_.empty()) {
        log_line(log_board_, log_pending_);
        log_pending_.clear();
    }
    log_board_ = board;
    log_pending_.append(text);
    std::size_t start = 0;
    std::size_t end = log_pending_.find('\n');
    while (end != std::string::npos) {
        std::string_view line = std::string_view(log_pending_).substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        log_line(board, line);
        start = end + 1;
        end = log_pending_.find('\n', start);
    }
    // Erased only after the loop, because the views point into this buffer. After "ab\r\ncd" the
    // record says "ab" and "cd" stays for the next call; with no line end, start is 0 and nothing
    // is removed.
    log_pending_.erase(0, start);
}

void RecordWriter::end_log() {
    std::lock_guard lock(mutex_);
    if (log_pending_.empty()) return;
    log_line(log_board_, log_pending_);
    log_pending_.clear();
}

bool RecordWriter::close() {
    // Comes before the lock, since end_log() takes the same mutex itself.
    end_log();
    std::lock_guard lock(mutex_);
    // A second close, such as the destructor's after an explicit one, ends here with the same
    // answer.
    if (out_ == nullptr) return error_ == 0;
    if (!run_written_) {
        // Nothing was run; what was held is still the run's.
        run_written_ = true;
        for (const std::string& line : held_) emit(line);
        held_.clear();
    }
    if (to_stdout_) {
        errno = 0;
        if ((std::fflush(out_) != 0 || std::ferror(out_) != 0) && error_ == 0)
            error_ = errno != 0 ? errno : EIO;
    } else if (!file_.close() && error_ == 0) {
        error_ = file_.error_number() != 0 ? file_.error_number() : EIO;
    }
    // Records that come later are dropped in emit() instead of reaching a closed file.
    out_ = nullptr;
    return error_ == 0;
}

bool RecordWriter::ok() const {
    std::lock_guard lock(mutex_);
    return error_ == 0;
}

std::string RecordWriter::error_text() const {
    std::lock_guard lock(mutex_);
    return error_ == 0 ? std::string()
                       : "the records could not be written to " +
                             (to_stdout_ ? std::string("standard output") : target_) + ": " +
                             quell::errno_text(error_);
}

}  // namespace quell::cli
