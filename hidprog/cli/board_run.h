// The pieces of one board's operation that the single command and the
// production line share: the image check, the messages that mean success,
// the --wait poll and the speed line. Each takes where its words go, so a
// production line can put the board's name in front of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/part.h"
#include "hidprog/cli/guarded_transport.h"
#include "hidprog/core/chip_walk.h"
#include "hidprog/core/dialog_sinks.h"
#include "hidprog/core/isp_events.h"
#include "hidprog/core/transport.h"

namespace quell::hid::cli {

// One line for standard error, without "hidprog-cli: " and line feed.
using Say = std::function<void(const std::string&)>;

// Sinks for a search that is not the operation's own (the --wait poll, the
// listing of --all): nothing is drawn, and a message box's text goes to
// `say` when one is given.
class SayingSinks final : public MessageSink,
                          public FieldSink,
                          public ProgressSink,
                          public ButtonSink,
                          public FileDialogSink {
public:
    explicit SayingSinks(Say say = {}) : say_(std::move(say)) {}
    DialogSinks sinks() { return DialogSinks{*this, *this, *this, *this, *this}; }
    void message_box(std::string_view text, MessageIcon, MessageOwner) override;
    void show_fields(const DialogFields&) override {}
    void take_fields(DialogFields&) override {}
    void progress_range(int, int) override {}
    void progress_position(int) override {}
    void progress_step(int) override {}
    void DisableOperationButtons() override {}
    void EnableOperationButtons() override {}
    std::optional<std::string> choose_file(const FileDialogRequest&) override {
        return std::nullopt;
    }

private:
    Say say_;
};

// The messages that say an operation is done, withheld once a stop was
// asked for.
std::vector<std::string_view> success_messages();

// The exit status an operation's result earns (common/cli/exit_status.h).
int status_of(const IspResult& result);

// The hint facts of a failed operation on `node` (empty: whichever device the
// search takes), its FILE or OUT `file_path`.
struct FailureFacts;
FailureFacts failure_facts(const IspResult& result, const std::string& node,
                           const std::string& file_path, const quell::Part& part);

// --wait: the search once a second until the boot loader (of `device` only,
// when given) is there or `seconds` are up. It is released again, so the
// operation starts exactly as it would have, with its own search and
// attempts. `show`: a count-down on standard error.
void wait_for_boot_loader(const quell::Part& part, const std::optional<std::string>& device,
                          double seconds, HidTransport& transport, ChipWalk& walk, Clock& clock,
                          bool show, const Say& say);

// An image refused before anything is sent: the dialog's `message` for such
// a file, then the hint `facts` give.
void refuse_image(MessageSink& messages, std::string_view message, const FailureFacts& facts,
                  const Say& say);

// Whether a HID interface of `node` is listed now; true also when no list
// can be had (the operation's search then says why).
bool node_present(HidTransport& transport, const std::string& node);

// The feature reports the session put through, for the speed line.
class ReportCounter final : public ReportObserver {
public:
    void on_report(const ReportExchange& exchange) override;
    // Bytes of the reports that went through, both ways.
    std::uint64_t bytes_moved() const { return bytes_; }
    // From the start of the first report that went through to the end of
    // the last one, in milliseconds.
    std::int64_t report_span_ms() const;

private:
    std::uint64_t bytes_ = 0;
    std::uint64_t reports_ = 0;
    std::int64_t first_start_ns_ = 0;
    std::int64_t last_end_ns_ = 0;
};

// "N bytes over the wire in S s: R bytes/s", after a successful update.
std::string speed_line(const ReportCounter& reports);

}  // namespace quell::hid::cli
