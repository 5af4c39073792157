// A production line: one command programming many boards side by side. Both
// programmers keep their whole state in one object per board, so each board
// runs on its own thread; what is shared between the boards is here (their
// log files' names, the summary, the exit rule, the threads and the progress
// block). Portable C++ only, since the same pieces serve every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quell::fleet {

// "NAME.log", NAME being `board` with every '/' replaced by '_'
// ("/dev/ttyUSB0" -> "_dev_ttyUSB0.log", "board-2" -> "board-2.log"), so a
// port's path becomes one file name inside the log folder.
std::string log_file_name(std::string_view board);

// The same on Windows, whose device paths ("\\.\COM5", "\\?\hid#vid_...")
// hold characters no file name may, and whose device names open the device
// in any folder and with any extension ("COM5.log", like "NUL.txt"). Every
// character Windows refuses in a name (< > : " / \ | ? * and the control
// characters) becomes '_', and a name whose part before its first dot is a
// device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9, COM
// and LPT with a superscript 1, 2 or 3; in any case, trailing blanks
// ignored as Windows ignores them) gets a '_' in front: "COM5" ->
// "_COM5.log", "\\.\COM12" -> "__._COM12.log", "board-2" -> "board-2.log".
std::string windows_log_file_name(std::string_view board);

// A name as Windows compares file and device names, without regard to case
// (NTFS and FAT alike): its ASCII letters upper-cased. Two names with the
// same key lead to one file or device.
std::string windows_name_key(std::string_view name);

struct BoardResult {
    std::string board;        // the port / device node as given, or "board-K" for simulated boards
    int status = 0;           // the exit status a single run of this board would have had
    std::string status_name;  // "ok" when status == 0, else the name of that exit status
    std::uint64_t bytes = 0;  // bytes programmed
    std::uint16_t crc = 0;    // the image's CRC-16
    double seconds = 0;       // elapsed
};

// One line, tab separated, ending in '\n': board (its control bytes written
// \xHH, common/terminal_text.h), status_name, bytes, crc as %04X, seconds as
// %.3f.
std::string summary_line(const BoardResult& result);
// The summary's first line: the names of summary_line's fields, tab
// separated, ending in '\n'.
std::string summary_header();

// 0 when every board succeeded, else the status of the first failing board in
// the order given.
int fleet_status(std::span<const BoardResult> results);

// Runs job(0..n-1), each on its own std::thread, and returns when all have
// ended. A job that throws does not stop the others: once every job has
// ended, the exception of the lowest-numbered job that threw is rethrown (so
// a failure can never pass silently; a job that wants its board reported as
// failed rather than the whole run should catch inside). A job whose thread
// cannot be started (the process's thread limit) runs on the calling thread
// instead, while the started ones go on, so every job is run exactly once.
void run_boards(std::size_t n, const std::function<void(std::size_t)>& job);

// One progress line per board on a terminal: "BOARD  [#####....]  NN%  TEXT",
// the block of lines redrawn in place with ANSI cursor movements. All members
// are thread-safe. When not enabled nothing but print_above's lines is written.
class BoardProgress {
public:
    // `columns` is the terminal's width: each line is cut to one less, so that
    // no line wraps and the cursor movements stay right.
    BoardProgress(std::FILE* out, std::vector<std::string> boards, bool enabled,
                  std::size_t columns = 80);
    BoardProgress(const BoardProgress&) = delete;
    BoardProgress& operator=(const BoardProgress&) = delete;
    ~BoardProgress() = default;

    // `done` of `total` bytes; `text` says what the board is doing.
    void update(std::size_t index, std::uint64_t done, std::uint64_t total,
                std::string_view text = {});
    // The board's last line: its bar as it was, and `outcome` as its text.
    void finish(std::size_t index, std::string_view outcome);
    // A whole line (a message about one board) written above the block, which
    // is then drawn again below it; written as is when not enabled, but for
    // its control bytes, which are written \xHH as the boards' names are.
    void print_above(std::string_view line);

    // The line shown for a board now (without escapes), for tests.
    std::string line(std::size_t index) const;

private:
    struct Row {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        std::string text;
        std::string drawn;  // what the terminal shows for this row now
    };
    std::string render(std::size_t index) const;
    void draw_all(std::string& out);
    void redraw_row(std::size_t index);
    void write(const std::string& bytes);

    std::FILE* out_;
    std::vector<std::string> boards_;
    bool enabled_;
    std::size_t columns_;
    std::size_t name_width_ = 0;
    std::vector<Row> rows_;
    bool block_shown_ = false;
    mutable std::mutex mutex_;
};

}  // namespace quell::fleet
