#include "hidprog/cli/board_run.h"

#include <algorithm>
#include <cstdio>

#include "common/diagnostics.h"
#include "hidprog/cli/command_line.h"
#include "hidprog/cli/hints.h"
#include "hidprog/cli/interruption.h"
#include "hidprog/core/isp_session.h"

namespace quell::hid::cli {

void SayingSinks::message_box(std::string_view text, MessageIcon, MessageOwner) {
    if (!say_) return;
    // One line of its own: the box's trailing blanks and line feeds go.
    const std::size_t end = text.find_last_not_of(" \n");
    say_(std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1)));
}

std::vector<std::string_view> success_messages() {
    return {text::kAutoUpdateOk, text::kMassEraseOk, text::kWriteOk,    text::kReadOk,
            text::kVerifyOk,     text::kExitIspOk,   text::kDeviceFound};
}

int status_of(const IspResult& result) {
    switch (result.failure) {
        case IspFailureClass::None:
            return kExitOk;
        case IspFailureClass::NoBootLoader:
            return kExitNotFound;
        case IspFailureClass::ImageUnreadable:
        case IspFailureClass::ImageTooLarge:
        case IspFailureClass::ImageRefused:
            return kExitImage;
        case IspFailureClass::DumpFile:
            return kExitOutput;
        case IspFailureClass::Report:
            return kExitCommand;
        case IspFailureClass::Mismatch:
            return kExitMismatch;
        case IspFailureClass::Cancelled:
            break;  // the command line answers every file dialog
    }
    return kExitUsage;
}

FailureFacts failure_facts(const IspResult& result, const std::string& node,
                           const std::string& file_path, const quell::Part& part) {
    FailureFacts facts;
    facts.failure = result.cause;
    facts.node = node;
    facts.file_path = file_path;
    facts.no_boot_loader = result.failure == IspFailureClass::NoBootLoader;
    facts.too_large = result.failure == IspFailureClass::ImageTooLarge;
    facts.flash_size = static_cast<std::size_t>(part.flash_size);
    facts.mismatch_address = result.mismatch_address;
    return facts;
}

void wait_for_boot_loader(const quell::Part& part, const std::optional<std::string>& device,
                          double seconds, HidTransport& transport, ChipWalk& walk, Clock& clock,
                          bool show, const Say& say) {
    // Messages must not show while the wait polls: the search's own boxes
    // (a decoy's "Get HID PREPARED DATA fail!") belong to the operation's
    // search, which comes after.
    SayingSinks silent;
    IspSession probe(part, transport, walk, clock, silent.sinks());
    if (device) probe.set_device_filter(*device);
    const auto wait_ms = static_cast<std::int64_t>(seconds * 1000.0);
    const std::int64_t end = clock.now_ms() + wait_ms;
    for (;;) {
        probe.OpenIspDevice();
        if (probe.g_hIspDevice() != INVALID_HANDLE_VALUE || interrupting_signal() != 0) break;
        const std::int64_t left = end - clock.now_ms();
        if (left <= 0) break;
        if (show) {
            std::fprintf(quell::diagnostics::stream(),
                         "\r\033[Kwaiting for the boot loader: %lld s left",
                         static_cast<long long>((left + 999) / 1000));
        }
        clock.sleep_ms(std::min<std::int64_t>(left, kAttemptWaitMs));
    }
    if (show) std::fputs("\r\033[K", quell::diagnostics::stream());
    if (probe.g_hIspDevice() == INVALID_HANDLE_VALUE && interrupting_signal() == 0)
        say("--wait: no boot loader within " + std::to_string(wait_ms / 1000) +
            " s; the operation looks for it once more");
    probe.ReleaseIspDevice();
}

void refuse_image(MessageSink& messages, std::string_view message, const FailureFacts& facts,
                  const Say& say) {
    messages.message_box(message, MessageIcon::None, MessageOwner::Application);
    for (const std::string& line : failure_hints(facts)) say(line);
}

bool node_present(HidTransport& transport, const std::string& node) {
    std::vector<HidInterface> interfaces;
    if (!transport.enumerate(interfaces)) return true;
    return std::any_of(interfaces.begin(), interfaces.end(),
                       [&node](const HidInterface& i) { return i.path == node; });
}

void ReportCounter::on_report(const ReportExchange& exchange) {
    if (!exchange.ok) return;
    if (reports_ == 0) first_start_ns_ = exchange.started_ns;
    ++reports_;
    bytes_ += exchange.report.size();
    last_end_ns_ = exchange.ended_ns;
}

std::int64_t ReportCounter::report_span_ms() const {
    return reports_ > 0 ? (last_end_ns_ - first_start_ns_) / kNsPerMs : 0;
}

std::string speed_line(const ReportCounter& reports) {
    const std::uint64_t bytes = reports.bytes_moved();
    const std::int64_t ms = reports.report_span_ms();
    char line[160];
    if (ms <= 0) {
        std::snprintf(line, sizeof line, "%llu bytes over the wire in under 1 ms",
                      static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(line, sizeof line, "%llu bytes over the wire in %.3f s: %.0f bytes/s",
                      static_cast<unsigned long long>(bytes), static_cast<double>(ms) / 1000.0,
                      static_cast<double>(bytes) * 1000.0 / static_cast<double>(ms));
    }
    return line;
}

}  // namespace quell::hid::cli
