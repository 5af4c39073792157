#include "common/fleet.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>

#include "common/stop_signals.h"
#include "common/terminal_text.h"

namespace quell::fleet {

std::string log_file_name(std::string_view board) {
    std::string name(board);
    std::replace(name.begin(), name.end(), '/', '_');
    return name + ".log";
}

std::string windows_name_key(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

namespace {

bool forbidden_on_windows(unsigned char c) {
    return c < 0x20 ||
           std::string_view(R"(<>:"/\|?*)").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_windows_device_name(std::string_view base) {
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    const std::string upper = windows_name_key(base);
    constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::ranges::find(kDevices, std::string_view(upper)) != std::end(kDevices)) return true;
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
    const std::string_view number = std::string_view(upper).substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    // Superscript 1, 2 and 3 count as digits: one byte each in the ANSI
    // code page (Latin-1), two in UTF-8.
    constexpr std::string_view kSuperscripts[] = {"\xB9",     "\xB2",     "\xB3",
                                                  "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    return std::ranges::find(kSuperscripts, number) != std::end(kSuperscripts);
}

}  // namespace

std::string windows_log_file_name(std::string_view board) {
    std::string name(board);
    for (char& c : name) {
        if (forbidden_on_windows(static_cast<unsigned char>(c))) c = '_';
    }
    if (is_windows_device_name(std::string_view(name).substr(0, name.find('.'))))
        name.insert(0, "_");
    return name + ".log";
}

std::string summary_line(const BoardResult& result) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "\t%llu\t%04X\t%.3f\n",
                  static_cast<unsigned long long>(result.bytes), static_cast<unsigned>(result.crc),
                  result.seconds);
    // A name is the port or node as given: a line feed or a tab in it must
    // not split the line or its fields.
    return terminal_text(result.board) + '\t' + result.status_name + numbers;
}

std::string summary_header() { return "board\tstatus\tbytes\tcrc\tseconds\n"; }

int fleet_status(std::span<const BoardResult> results) {
    for (const BoardResult& result : results) {
        if (result.status != 0) {
            return result.status;
        }
    }
    return 0;
}

void run_boards(std::size_t n, const std::function<void(std::size_t)>& job) {
    std::vector<std::exception_ptr> errors(n);
    auto run_one = [&job, &errors](std::size_t index) {
        try {
            job(index);
        } catch (...) {
            errors[index] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(n);
    std::vector<std::size_t> unstarted;
    unstarted.reserve(n);
    {
        // The stop signals land on this thread, which waits for the boards
        // and so sees every one that came together.
        const stop_signals::KeptOffNewThreads kept_off;
        for (std::size_t index = 0; index < n; ++index) {
            try {
                threads.emplace_back(run_one, index);
            } catch (const std::system_error&) {
                unstarted.push_back(index);
            }
        }
    }
    // Late, but run: the board still gets its burn and its result.
    for (std::size_t index : unstarted) {
        run_one(index);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

namespace {

constexpr std::size_t BarCells = 20;

// Cut to at most `limit` bytes without splitting a UTF-8 sequence.
void cut_to(std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
        --end;
    }
    text.resize(end);
}

}  // namespace

BoardProgress::BoardProgress(std::FILE* out, std::vector<std::string> boards, bool enabled,
                             std::size_t columns)
    : out_(out), boards_(std::move(boards)), enabled_(enabled), columns_(columns) {
    for (std::string& board : boards_) board = terminal_text(board);
    rows_.resize(boards_.size());
    for (const std::string& board : boards_) {
        name_width_ = std::max(name_width_, board.size());
    }
}

std::string BoardProgress::render(std::size_t index) const {
    const Row& row = rows_[index];
    const std::uint64_t done = std::min(row.done, row.total);
    // In floating point: a byte count times 100 could overflow 64 bits.
    const double fraction =
        row.total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(row.total);
    const auto cells = static_cast<std::size_t>(fraction * BarCells);
    const auto percent = static_cast<unsigned>(fraction * 100);

    std::string text = boards_[index];
    text.resize(name_width_, ' ');
    text += "  [";
    text.append(cells, '#');
    text.append(BarCells - cells, '.');
    char figure[16];
    std::snprintf(figure, sizeof figure, "]  %3u%%", percent);
    text += figure;
    if (!row.text.empty()) {
        text += "  ";
        text += row.text;
    }
    if (columns_ > 1) {
        cut_to(text, columns_ - 1);
    }
    return text;
}

void BoardProgress::write(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), out_);
    std::fflush(out_);
}

void BoardProgress::draw_all(std::string& out) {
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        rows_[index].drawn = render(index);
        out += "\r\x1b[K";
        out += rows_[index].drawn;
        out += '\n';
    }
    block_shown_ = !rows_.empty();
}

void BoardProgress::redraw_row(std::size_t index) {
    if (!enabled_) {
        return;
    }
    std::string out;
    if (!block_shown_) {
        draw_all(out);
        write(out);
        return;
    }
    std::string now = render(index);
    // At most one redraw per visible change (a cell, a percent, a text), so
    // many boards updating per chunk cost the terminal little.
    if (now == rows_[index].drawn) {
        return;
    }
    // The cursor rests at the start of the line below the block.
    const std::size_t up = rows_.size() - index;
    char move[32];
    std::snprintf(move, sizeof move, "\x1b[%zuA\r", up);
    out += move;
    out += now;
    out += "\x1b[K";
    std::snprintf(move, sizeof move, "\x1b[%zuB\r", up);
    out += move;
    rows_[index].drawn = std::move(now);
    write(out);
}

void BoardProgress::update(std::size_t index, std::uint64_t done, std::uint64_t total,
                           std::string_view text) {
    std::lock_guard lock(mutex_);
    if (index >= rows_.size()) {
        return;
    }
    Row& row = rows_[index];
    row.done = done;
    row.total = total;
    row.text = text;
    redraw_row(index);
}

void BoardProgress::finish(std::size_t index, std::string_view outcome) {
    std::lock_guard lock(mutex_);
    if (index >= rows_.size()) {
        return;
    }
    rows_[index].text = outcome;
    redraw_row(index);
}

void BoardProgress::print_above(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::string out;
    if (enabled_ && block_shown_) {
        char move[32];
        // Clears the whole old block: the line may take more rows than one.
        std::snprintf(move, sizeof move, "\x1b[%zuA\r\x1b[J", rows_.size());
        out += move;
    }
    // The board's name and what it says come from outside: shown, never
    // obeyed by the terminal.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    out += terminal_text(line);
    out += '\n';
    if (enabled_ && block_shown_) {
        draw_all(out);
    }
    write(out);
}

std::string BoardProgress::line(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < rows_.size() ? render(index) : std::string();
}

}  // namespace quell::fleet
