#include "hidprog/cli/fleet_update.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "common/board_log_file.h"
#include "common/system_error_text.h"
#include "hidprog/cli/board_records.h"
#include "hidprog/cli/board_run.h"
#include "hidprog/cli/command_line.h"
#include "hidprog/cli/console_sinks.h"
#include "hidprog/cli/guarded_transport.h"
#include "hidprog/cli/hints.h"
#include "hidprog/cli/interruption.h"
#include "hidprog/cli/platform.h"
#include "hidprog/core/image_file.h"
#include "hidprog/core/isp_session.h"

namespace quell::hid::cli {

namespace {

// The update's progress bar as one board's line of the block.
class BoardProgressSink final : public ProgressSink {
public:
    BoardProgressSink(fleet::BoardProgress& progress, std::size_t index)
        : progress_(progress), index_(index) {}

    void progress_range(int low, int high) override {
        low_ = low;
        high_ = high;
        draw();
    }
    void progress_position(int position) override {
        position_ = position;
        draw();
    }
    void progress_step(int) override {}
    // The phase only, not its block count: the bar and the percentage show
    // the count, and a line redrawn for every block of eight boards would
    // keep the terminal busy for nothing.
    void on_event(const IspEvent& event) override {
        std::string text;
        if (std::holds_alternative<Connecting>(event)) {
            text = progress_text(event);
        } else if (const auto* p = std::get_if<PhaseStarted>(&event)) {
            text = phase_name(p->phase);
        } else if (std::holds_alternative<BlockWritten>(event)) {
            text = phase_name(IspPhase::Write);
        } else if (std::holds_alternative<BlockVerified>(event)) {
            text = phase_name(IspPhase::Verify);
        } else {
            return;
        }
        if (text == text_) return;
        text_ = std::move(text);
        draw();
    }

private:
    // Shifts the range to start at zero: low 10, high 50 and position 30 become 20 of 40. A
    // position outside the range is clamped to its ends. A reversed range counts as empty, which
    // also keeps the clamp's upper bound from falling below its lower one.
    void draw() {
        const int span = std::max(high_ - low_, 0);
        const int done = std::clamp(position_ - low_, 0, span);
        progress_.update(index_, static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(span),
                         text_);
    }

    fleet::BoardProgress& progress_;
    std::size_t index_;
    int low_ = 0;
    int high_ = 0;
    int position_ = 0;
    std::string text_;
};

quell::cli::RunRecord run_record(const FleetJob& job) {
    quell::cli::RunRecord run{
        "hidprog-cli", QUELL_VERSION, "update", std::string(job.part.name), {},
        std::nullopt,  job.log_dir};
    for (const FleetBoard& board : job.boards) run.boards.push_back(board.name);
    // The image is read for its digest only when there are records to write.
    if (job.records != nullptr) run.image = quell::cli::image_record(job.image);
    return run;
}

// A board's log for this run: a new name each run, so an earlier run's log
// stays (run_log_file_name).
std::string board_log_path(const FleetJob& job, std::size_t index) {
    return (std::filesystem::path(job.log_dir) /
            quell::cli::run_log_file_name(board_log_file_name(job.boards[index].name), job.stamp))
        .string();
}

struct Board {
    const FleetJob& job;
    std::size_t index;
    BoardPlatform& platform;
    Clock& clock;
    std::FILE* err;
    fleet::BoardProgress& progress;
    std::string log_file;

    const FleetBoard& self() const { return job.boards[index]; }
    // Goes through the progress block rather than straight to err, so that the line lands above
    // the bars instead of in the middle of them.
    void say(const std::string& line) const {
        progress.print_above(self().name + ": hidprog-cli: " + line);
    }

    // One board's update, as run_operation runs the single command's: its
    // exit status, and the image bytes laid down in `bytes`.
    int run(std::FILE* log, const ImageFacts& image, std::uint64_t& bytes,
            BoardRecorder& recorder) const {
        const Say board_say = [this](const std::string& line) { say(line); };
        GuardedTransport guarded(*platform.transport, job.verbose > 0 ? err : nullptr,
                                 self().name + ": ");
        if (!job.wait_seconds && !node_present(guarded, self().node)) {
            say("no HID device " + self().node +
                " is present; nothing was done (--wait SECONDS waits for it)");
            return kExitNotFound;
        }
        ConsoleSinks console(log, err, false);
        // An empty image is refused before the board is waited for or
        // touched, as the single update refuses it.
        if (image.empty()) {
            FailureFacts facts;
            facts.file_path = job.image;
            facts.node = self().node;
            facts.empty_image = true;
            refuse_image(console, text::kOpenFileError, facts, board_say);
            return logged(log, console, false, kExitImage);
        }
        if (job.wait_seconds) {
            wait_for_boot_loader(job.part, self().node, *job.wait_seconds, guarded, *platform.walk,
                                 clock, false, board_say);
        }
        console.withhold_after_interruption(success_messages());
        BoardProgressSink bar(progress, index);
        ReportCounter reports;
        recorder.attach(&bar, &reports);
        const DialogSinks sinks{console, console, recorder, console, console};
        IspSession session(job.part, guarded, *platform.walk, clock, sinks);
        session.set_report_observer(&recorder);
        session.set_device_filter(self().node);
        DialogFields fields;
        fields.m_strFilePath = job.image;
        session.set_fields(fields);
        console.show_fields(fields);

        const IspResult result = session.OnAutoUpdate();
        recorder.note_result(result);
        recorder.attach(nullptr, nullptr);

        const bool ok = result.ok() && !console.withheld_success();
        bytes = image_bytes_programmed(result, image.size);
        for (const std::string& line : unreachable_lines(platform.walk->unreachable_devices()))
            say(line);
        if (!ok && interrupting_signal() != 0) {
            const int signal = interrupting_signal();
            say(std::string("interrupted by ") + signal_name(signal) +
                ": stopped, nothing more was done");
            return 128 + signal;
        }
        if (!ok) {
            FailureFacts facts = failure_facts(result, self().node, job.image, job.part);
            if (platform.nodes_denied) facts.nodes_denied = platform.nodes_denied();
            for (const std::string& line : failure_hints(facts)) say(line);
        } else if (job.speed_lines) {
            say(speed_line(reports));
        }
        return logged(log, console, ok, ok ? kExitOk : status_of(result));
    }

    // The status earned, unless the board's log did not take every message.
    int logged(std::FILE* log, const ConsoleSinks& console, bool ok, int status) const {
        errno = 0;
        const bool written = std::fflush(log) == 0 && std::ferror(log) == 0 && console.output_ok();
        if (!written) {
            std::string line = "cannot write to " + log_path();
            if (errno != 0) line += ": " + quell::errno_text(errno);
            say(line + "; the update " + (ok ? "succeeded" : "failed"));
            return kExitOutput;
        }
        return status;
    }

    const std::string& log_path() const { return log_file; }
};

fleet::BoardResult update_with(const FleetJob& job, std::size_t i, BoardPlatform& platform,
                               Clock& clock, std::FILE* err, fleet::BoardProgress& progress,
                               fleet::BoardLogFile& log, const std::string& log_path,
                               const ImageFacts& image) {
    const Board board{job, i, platform, clock, err, progress, log_path};
    BoardRecorder recorder(job.records, job.boards[i].name);
    fleet::BoardResult result;
    result.board = job.boards[i].name;
    result.crc = image.crc;
    const auto start = std::chrono::steady_clock::now();
    try {
        result.status = board.run(log.stream(), image, result.bytes, recorder);
    } catch (const std::exception& e) {
        board.say(std::string("stopped by an internal error: ") + e.what());
        result.status = kExitCommand;
    } catch (...) {
        board.say("stopped by an internal error");
        result.status = kExitCommand;
    }
    // A log whose last bytes the system refuses on close was not written.
    if (!log.close() && result.status == kExitOk) {
        board.say("cannot write to " + board.log_path() + ": " +
                  quell::errno_text(log.error_number()));
        result.status = kExitOutput;
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status_name = status_name(result.status, Programmer::Hid);
    recorder.finish(result.status, result.seconds, result.bytes, board.log_path());
    progress.finish(i, result.status_name);
    return result;
}

}  // namespace

void record_run(const FleetJob& job) {
    if (job.records == nullptr) return;
    quell::cli::RunRecord run = run_record(job);
    const ImageFacts image = image_facts(job.image, job.part);
    if (image.read && run.image) run.image->crc = crc_text(image.crc);
    job.records->run(run);
}

bool make_log_folder(const std::string& dir, std::FILE* err) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (!error) return true;
    std::fprintf(err, "hidprog-cli: cannot make the log folder %s: %s\n", dir.c_str(),
                 error.message().c_str());
    return false;
}

fleet::BoardResult update_board(const FleetJob& job, std::size_t index, BoardPlatform& platform,
                                Clock& clock, std::FILE* err, fleet::BoardProgress& progress,
                                fleet::BoardLogFile& log, const std::string& log_path) {
    return update_with(job, index, platform, clock, err, progress, log, log_path,
                       image_facts(job.image, job.part));
}

int run_fleet_update(const FleetJob& job, const PlatformFactory& platform, Clock& clock,
                     std::FILE* out, std::FILE* err, std::vector<fleet::BoardResult>* results) {
    const std::size_t n = job.boards.size();
    quell::cli::RunRecord run = run_record(job);
    // A line that ends before any board began: the run's failure and result,
    // of no board.
    const auto refused = [&job, &run](const std::string& why) {
        if (job.records == nullptr) return kExitUsage;
        job.records->run(run);
        const std::string name = status_name(kExitUsage, Programmer::Hid);
        job.records->failure(
            {std::nullopt, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt, why});
        job.records->result({std::nullopt, kExitUsage, name, 0, 0, std::nullopt, std::nullopt});
        return kExitUsage;
    };
    // Two boards must never write one file, nor two names that the file
    // system takes for one.
    std::map<std::string, std::string> log_owner;
    for (const FleetBoard& board : job.boards) {
        const std::string file = board_log_file_name(board.name);
        const auto [it, fresh] = log_owner.emplace(log_file_key(file), board.name);
        if (!fresh) {
            const std::string why =
                it->second + " and " + board.name + " would share the log file " + file;
            std::fprintf(err, "hidprog-cli: %s\n", why.c_str());
            return refused(why);
        }
    }

    // Every log file is made before any board is touched: a folder that
    // cannot take them stops the line while every chip is as it was.
    std::error_code error;
    std::filesystem::create_directories(job.log_dir, error);
    if (error) {
        const std::string why =
            "cannot make the log folder " + job.log_dir + ": " + error.message();
        std::fprintf(err, "hidprog-cli: %s\n", why.c_str());
        return refused(why);
    }
    // Each log is a new file of the line's own (BoardLogFile::create): an
    // earlier run's log is never replaced, and whatever is planted at the
    // name (a link, a FIFO) refuses the line.
    std::vector<fleet::BoardLogFile> logs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string path = board_log_path(job, i);
        std::string why;
        if (!logs[i].create(path, why) || logs[i].stream() == nullptr) {
            if (why.empty()) {
                why = "cannot write the log file " + path + ": " +
                      quell::errno_text(logs[i].error_number());
            }
            std::fprintf(err, "hidprog-cli: %s; no board was touched\n", why.c_str());
            return refused(why);
        }
    }

    const ImageFacts image = image_facts(job.image, job.part);
    if (job.records != nullptr) {
        if (image.read) run.image->crc = crc_text(image.crc);
        job.records->run(run);
    }
    std::vector<BoardPlatform> platforms;
    platforms.reserve(n);
    for (std::size_t i = 0; i < n; ++i) platforms.push_back(platform());

    std::vector<std::string> names;
    for (const FleetBoard& board : job.boards) names.push_back(board.name);
    fleet::BoardProgress progress(err, names, job.progress, job.columns);
    std::vector<fleet::BoardResult> done(n);
    fleet::run_boards(n, [&](std::size_t i) {
        done[i] = update_with(job, i, platforms[i], clock, err, progress, logs[i],
                              board_log_path(job, i), image);
    });

    // Standard output given to the records carries them alone: their result
    // records are the summary.
    if (job.records == nullptr || !job.records->to_standard_output()) {
        std::fputs(fleet::summary_header().c_str(), out);
        for (const fleet::BoardResult& result : done) {
            const std::string line = fleet::summary_line(result);
            std::fwrite(line.data(), 1, line.size(), out);
        }
    }
    const int status = fleet::fleet_status(done);
    if (results != nullptr) *results = done;
    errno = 0;
    if (std::fflush(out) != 0 || std::ferror(out) != 0) {
        std::string line = "hidprog-cli: cannot write the summary to standard output";
        if (errno != 0) line += ": " + quell::errno_text(errno);
        line += status == 0 ? "; every board succeeded\n" : "; not every board succeeded\n";
        std::fputs(line.c_str(), err);
        return kExitOutput;
    }
    return status;
}

}  // namespace quell::hid::cli
