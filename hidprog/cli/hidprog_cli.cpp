// hidprog-cli: the HID programmer from a terminal, for scripts and
// production lines. Each command is one button of the dialog, on the same
// session, with the same messages and waits.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli/family.h"
#include "common/cli/records.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/diagnostics.h"
#include "common/part.h"
#include "common/system_error_text.h"
#include "common/terminal_text.h"
#include "hidprog/cli/board_records.h"
#include "hidprog/cli/board_run.h"
#include "hidprog/cli/command_line.h"
#include "hidprog/cli/console_sinks.h"
#include "hidprog/cli/fleet_update.h"
#include "hidprog/cli/guarded_transport.h"
#include "hidprog/cli/hints.h"
#include "hidprog/cli/interruption.h"
#include "hidprog/cli/platform.h"
#include "hidprog/cli/station.h"
#include "hidprog/core/image_file.h"
#include "hidprog/core/interface_survey.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/core/report_descriptor.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_machine.h"
#include "hidprog/sim/sim_transport.h"

namespace {

using quell::Clock;
using quell::system_clock;
using namespace quell::hid;
using namespace quell::hid::cli;

// The largest report descriptor a USB HID class descriptor can announce.
constexpr std::uint64_t kMaxDescriptorFile = 65535;

// A node's name or a failure's detail may come from outside: shown, never
// obeyed, by the terminal.
void say(const std::string& line) {
    std::fprintf(quell::diagnostics::stream(), "hidprog-cli: %s\n",
                 quell::terminal_text(line).c_str());
}

// Standard output must have taken everything for the status to be what
// the operation earned; otherwise 10, with the outcome on standard error
// since the caller could not read it.
int finish_output(int status, bool earlier_output_ok = true, const char* outcome = nullptr) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (flushed && earlier_output_ok) return status;
    std::string line = "cannot write to standard output";
    if (errno != 0) line += ": " + quell::errno_text(errno);
    if (outcome != nullptr) line += std::string("; the operation ") + outcome;
    say(line);
    return kExitOutput;
}

// After the operation: a signal outranks every other outcome.
int interrupted_status() {
    const int signal = interrupting_signal();
    say(std::string("interrupted by ") + signal_name(signal) + ": stopped, nothing more was done");
    return 128 + signal;
}

int run_caps(const std::string& path) {
    ImageFile file;
    if (!file.open(path)) {
        std::fprintf(quell::diagnostics::stream(),
                     "hidprog-cli: %s: cannot open as a regular file: %s\n", path.c_str(),
                     quell::errno_text(file.error_number()).c_str());
        return kExitImage;
    }
    if (file.size() > kMaxDescriptorFile) {
        std::fprintf(quell::diagnostics::stream(),
                     "hidprog-cli: %s: %llu bytes, larger than a report descriptor can be "
                     "(65535)\n",
                     path.c_str(), static_cast<unsigned long long>(file.size()));
        return kExitImage;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
    if (!file.read(bytes)) {
        std::fprintf(quell::diagnostics::stream(), "hidprog-cli: %s: read failed: %s\n",
                     path.c_str(), quell::errno_text(file.error_number()).c_str());
        return kExitImage;
    }
    std::vector<HidCaps> collections;
    DescriptorError error;
    if (!parse_report_descriptor(bytes.data(), bytes.size(), collections, error)) {
        std::fprintf(quell::diagnostics::stream(),
                     "hidprog-cli: %s: malformed report descriptor at byte offset %zu: %s\n",
                     path.c_str(), error.offset, error.what.c_str());
        return kExitImage;
    }
    if (collections.empty()) {
        std::fprintf(quell::diagnostics::stream(), "hidprog-cli: %s: no top-level collection\n",
                     path.c_str());
    }
    for (std::size_t i = 0; i < collections.size(); ++i) {
        if (i > 0) std::fputs("\n", stdout);
        std::fputs(format_caps(collections[i]).c_str(), stdout);
    }
    return finish_output(kExitOk);
}

// UTF-8 for the terminal; control characters and broken surrogates escaped,
// since the text comes from a device.
std::string printable(const std::u16string& text) {
    std::string out;
    char escape[12];
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00U);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
            continue;
        }
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            out += escape;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string describe(const InterfaceSurvey& s) {
    std::string line = s.interface.path;
    if (s.interface.collection != 0) line += "#" + std::to_string(s.interface.collection);
    char text[160];
    if (s.attributes_read) {
        std::snprintf(text, sizeof text, ": ids %04x:%04x", s.attributes.VendorID,
                      s.attributes.ProductID);
        line += text;
    }
    if (s.caps_read) {
        std::snprintf(text, sizeof text,
                      ", usage page 0x%04X, usage 0x%04X, report lengths in %u out %u feature %u",
                      s.caps.UsagePage, s.caps.Usage, s.caps.InputReportByteLength,
                      s.caps.OutputReportByteLength, s.caps.FeatureReportByteLength);
        line += text;
    }
    if (s.string_read) line += ", string 1 \"" + printable(s.string1) + "\"";
    return line + ": " + s.verdict + "\n";
}

int run_list(HidTransport& transport) {
    std::vector<InterfaceSurvey> surveys;
    if (!SurveyInterfaces(transport, surveys)) {
        std::fprintf(quell::diagnostics::stream(), "hidprog-cli: no HID device list: %s\n",
                     DescribeFailure(transport.last_failure()).c_str());
    }
    if (surveys.empty()) std::fputs("no HID interface found\n", stdout);
    for (const InterfaceSurvey& s : surveys) std::fputs(describe(s).c_str(), stdout);
    if (interrupting_signal() != 0) return interrupted_status();
    return finish_output(kExitOk);
}

void print_unreachable(const ChipWalk& walk) {
    for (const std::string& line : unreachable_lines(walk.unreachable_devices())) say(line);
}

int run_count_chips(ChipWalk& walk) {
    int count = 0;
    walk.CountAttachedChips(&count);
    std::printf("%d\n", count);
    print_unreachable(walk);
    if (interrupting_signal() != 0) return interrupted_status();
    return finish_output(kExitOk);
}

// What the command line refuses of an image before the session sees it:
// nothing to write (update, write), or more than the flash takes (write,
// which the dialog's Write would cut short). The message the dialog gives
// such a file, and the hint; nothing when the image may go on.
std::optional<int> refuse_image_up_front(const Options& o, ConsoleSinks& console) {
    const std::string_view name = o.command->name;
    if (name != "update" && name != "write") return std::nullopt;
    // Judged by what is read, not by the size at the open (a file that
    // grows or shrinks meanwhile, one whose size says nothing). A file that
    // cannot be opened, read or decoded: the operation says so in its turn.
    std::vector<std::uint8_t> bytes(CRC_SPAN);
    const quell::ImageRead image =
        LoadImageFile(o.argument, std::span<std::uint8_t, CRC_SPAN>(bytes),
                      static_cast<std::size_t>(o.part.flash_size));
    if (!image.ok()) return std::nullopt;
    const std::optional<std::size_t> read = image.count;
    FailureFacts facts;
    facts.file_path = o.argument;
    // Named in the hint as the operation's own failures name it.
    facts.node = o.device.value_or("");
    std::string_view message;
    if (*read == 0) {
        message = text::kOpenFileError;
        facts.empty_image = true;
    } else if (name == "write" && !image.decoded() &&
               *read > static_cast<std::size_t>(o.part.flash_size)) {
        message = text::kFileSizeError;
        facts.too_large = true;
        facts.flash_size = static_cast<std::size_t>(o.part.flash_size);
    } else {
        return std::nullopt;
    }
    refuse_image(console, message, facts, say);
    return kExitImage;
}

bool named_node_missing(const Options& o, HidTransport& transport);

int run_operation(const Options& o, GuardedTransport& transport, const BoardPlatform& platform,
                  ChipWalk& walk, Clock& clock, quell::cli::RecordWriter* records) {
    const std::string_view name = o.command->name;
    // The board as a production line would name it; none when the search
    // takes whichever boot loader it meets.
    const std::optional<std::string> board = o.device     ? o.device
                                             : o.simulate ? std::optional<std::string>("board-1")
                                                          : std::nullopt;
    ImageFacts image;
    if (records != nullptr) {
        quell::cli::RunRecord run{
            "hidprog-cli", QUELL_VERSION, std::string(name), std::string(o.part.name), {},
            std::nullopt,  std::nullopt};
        if (board) run.boards.push_back(*board);
        if (o.command->reads_image) {
            run.image = quell::cli::image_record(o.argument);
            image = image_facts(o.argument, o.part);
            if (image.read) run.image->crc = crc_text(image.crc);
        }
        records->run(run);
    }
    BoardRecorder recorder(records, board);
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    // The status, once the records have had the board's end.
    const auto ended = [&](int status) {
        if (records != nullptr) {
            records->end_log();
            const std::chrono::duration<double> seconds =
                std::chrono::steady_clock::now() - started;
            recorder.finish(status, seconds.count(), bytes, std::nullopt);
        }
        return status;
    };
    if (named_node_missing(o, transport)) return ended(kExitNotFound);

    const bool terminal = quell::console::stderr_is_terminal();
    const bool show_progress = terminal && !o.quiet && o.verbose == 0;
    ConsoleSinks console(stdout, quell::diagnostics::stream(), show_progress);
    const bool records_out = records != nullptr && records->to_standard_output();
    if (records_out) {
        console.send_messages_to(
            [records, &board](std::string_view line) { records->log(board, line); });
    }
    if (auto refused = refuse_image_up_front(o, console)) {
        return ended(finish_output(*refused, console.output_ok(), "failed"));
    }
    if (o.wait_seconds)
        wait_for_boot_loader(o.part, o.device, *o.wait_seconds, transport, walk, clock,
                             show_progress, say);

    console.withhold_after_interruption(success_messages());
    ReportCounter reports;
    recorder.attach(&console, &reports);
    IspSession session(o.part, transport, walk, clock,
                       DialogSinks{console, console, recorder, console, console});
    session.set_report_observer(&recorder);
    if (o.device) session.set_device_filter(*o.device);

    if (name == "update" || name == "write" || name == "verify") {
        // The path as Open File would have left it, in the member and the control.
        DialogFields fields;
        fields.m_strFilePath = o.argument;
        session.set_fields(fields);
        console.show_fields(fields);
    }
    if (name == "open" || name == "read") console.answer_file_dialogs_with(o.argument);

    IspResult result;
    if (name == "update") {
        result = session.OnAutoUpdate();
    } else if (name == "erase") {
        result = session.OnMassErase();
    } else if (name == "write") {
        result = session.OnWrite();
    } else if (name == "read") {
        result = session.OnRead();
    } else if (name == "verify") {
        result = session.OnVerify();
    } else if (name == "exit-isp") {
        result = session.OnExitIsp();
    } else if (name == "reconnect") {
        result = session.OnReconnect();
    } else if (name == "open") {
        result = session.OnOpenFile();
    }
    recorder.note_result(result);
    recorder.attach(nullptr, nullptr);
    bytes = name == "update" ? image_bytes_programmed(result, image.size) : result.bytes;

    // A success withheld because a stop came first is no success.
    const bool ok = result.ok() && !console.withheld_success();
    if (ok && name == "open") {
        if (records_out) {
            records->log(board, session.m_fields().m_strCrc + "\n");
        } else {
            std::printf("%s\n", session.m_fields().m_strCrc.c_str());
        }
    }
    console.clear_bar();
    if (name == "update" || name == "reconnect") print_unreachable(walk);
    // A success shown before the signal came stands: the operation was done.
    if (!ok && interrupting_signal() != 0) return ended(interrupted_status());
    if (!ok) {
        FailureFacts facts = failure_facts(result, o.device.value_or(""), o.argument, o.part);
        if (platform.nodes_denied) facts.nodes_denied = platform.nodes_denied();
        for (const std::string& line : failure_hints(facts)) say(line);
    } else if (name == "update" && quell::cli::speed_line_wanted(o.quiet, o.verbose, terminal)) {
        say(speed_line(reports));
    }
    return ended(finish_output(ok ? kExitOk : status_of(result), console.output_ok(),
                               ok ? "succeeded" : "failed"));
}

// A node named with --device that no HID interface has: the operation
// would search for it in vain, so it stops at once, unless --wait says the
// board may come later.
bool named_node_missing(const Options& o, HidTransport& transport) {
    if (!o.device || o.wait_seconds) return false;
    const std::string_view name = o.command->name;
    if (name == "list" || name == "count-chips" || name == "caps" || name == "open") return false;
    if (node_present(transport, *o.device)) return false;
    say("no HID device " + *o.device +
        " is present; nothing was done ('hidprog-cli list' shows those that are; --wait "
        "SECONDS waits for it)");
    return true;
}

// The simulated machine of --simulate. Under --boards every --sim-fault is
// a fault of every board, and each --board-fault one board's own. The
// exit status of a bad switch, nothing when the machine stands.
std::optional<int> simulated_machine(const Options& o, quell::hidsim::SimConfig& config) {
    // Faults that name an address are checked against the flash size.
    config.flash_size = static_cast<std::uint32_t>(o.part.flash_size);
    if (o.boards > 0) {
        config.boot_loaders = o.boards;
        config.board_names = true;
    }
    for (const std::string& fault : o.faults) {
        if (o.boards > 0 && fault == "second")
            return usage_error("--sim-fault second: --boards says how many boot loaders there are");
        std::string error;
        if (!quell::hidsim::apply_fault_text(fault, config, error)) {
            return usage_error("--sim-fault " + error);
        }
    }
    if (o.boards > 0) {
        config.board_faults.assign(static_cast<std::size_t>(o.boards), config.faults);
        config.faults.clear();
        for (const std::string& fault : o.board_faults) {
            std::string error;
            if (!quell::hidsim::apply_board_fault_text(fault, config, error))
                return usage_error("--board-fault " + error);
        }
    }
    if (o.watch) {
        // A station's simulated board K attaches K seconds after the start.
        for (int k = 1; k <= config.boot_loaders; ++k) {
            const quell::hidsim::Fault attaches{quell::hidsim::FaultKind::AppearAfter, 0,
                                                std::int64_t{k} * 1000, 0};
            if (o.boards > 0) {
                config.board_faults[static_cast<std::size_t>(k - 1)].push_back(attaches);
            } else if (k == 1) {
                config.faults.push_back(attaches);
            }
        }
    }
    return std::nullopt;
}

// --all, several --device, or --log-dir: every board at once.
int run_production_line(const Options& o, Clock& clock, const quell::cli::RunStamp& stamp,
                        quell::cli::RecordWriter* records) {
    PlatformFactory platform;
    if (o.simulate) {
        quell::hidsim::SimConfig config;
        if (auto bad = simulated_machine(o, config)) return *bad;
        auto machine = std::make_shared<quell::hidsim::SimMachine>(config, clock);
        platform = [machine] {
            BoardPlatform p;
            p.transport = std::make_unique<quell::hidsim::SimulatedHidTransport>(machine);
            p.walk = std::make_unique<quell::hidsim::SimulatedChipWalk>();
            return p;
        };
    } else {
        platform = MachinePlatform;
    }

    FleetJob job;
    job.stamp = stamp;
    job.records = records;
    job.part = o.part;
    job.image = o.argument;
    job.log_dir = *o.log_dir;
    job.wait_seconds = o.wait_seconds;
    job.verbose = o.verbose;
    job.progress = quell::console::stderr_is_terminal() && !o.quiet && o.verbose == 0;
    job.speed_lines =
        quell::cli::speed_line_wanted(o.quiet, o.verbose, quell::console::stderr_is_terminal());
    job.columns = quell::console::terminal_columns();
    if (o.watch) {
        job.progress = false;
        std::vector<FleetBoard> named;
        BoardPlatform lister = o.simulate ? BoardPlatform{} : platform();
        for (const std::string& device : o.devices)
            named.push_back({device, o.simulate ? device : listed_node(device, *lister.transport)});
        return run_station(job, named, platform, clock, stdout, quell::diagnostics::stream());
    }
    if (o.all) {
        // The search of OpenIspDevice over the whole list; its own boxes (a
        // decoy's) go to standard error, which is where a line's words go.
        BoardPlatform finder = platform();
        SayingSinks messages(say);
        IspSession search(o.part, *finder.transport, *finder.walk, clock, messages.sinks());
        for (const std::string& node : search.FindIspDevices()) job.boards.push_back({node, node});
        if (interrupting_signal() != 0) return interrupted_status();
        if (job.boards.empty()) {
            say("--all: no boot loader found; nothing was done");
            FailureFacts facts;
            facts.failure = search.last_failure();
            facts.no_boot_loader = true;
            if (finder.nodes_denied) facts.nodes_denied = finder.nodes_denied();
            for (const std::string& line : failure_hints(facts)) say(line);
            return kExitNotFound;
        }
    } else {
        BoardPlatform lister = o.simulate ? BoardPlatform{} : platform();
        for (const std::string& device : o.devices) {
            const std::string node = o.simulate ? device : listed_node(device, *lister.transport);
            for (const FleetBoard& board : job.boards) {
                if (node_key(board.node) == node_key(node))
                    return usage_error("--device " + board.name + " and --device " + device +
                                       " are one device (" + node + ")");
            }
            job.boards.push_back({device, node});
        }
    }
    return run_fleet_update(job, platform, clock, stdout, quell::diagnostics::stream());
}

int run_program(int argc, char** argv, quell::cli::RecordWriter& records) {
    // First, as uartprog-cli does: the help and the usage errors are
    // written too, and a file size limit or a closed pipe must not end the
    // program while it writes them.
    install_signal_handlers();
    prepare_standard_streams();
    Options options;
    if (auto done = parse_command_line(argc, argv, options)) return *done;
    const std::string_view name = options.command->name;
    if (name == "caps") return run_caps(options.argument);
    const quell::cli::RunStamp stamp = quell::cli::new_run_stamp();
    if (options.json) {
        std::string why;
        if (!records.open(*options.json, stamp, why)) return usage_error(why);
    }
    quell::cli::RecordWriter* kept = options.json ? &records : nullptr;

    InterruptibleClock clock(system_clock());
    if (options.production_line()) return run_production_line(options, clock, stamp, kept);
    BoardPlatform platform;
    if (options.simulate) {
        quell::hidsim::SimConfig config;
        if (auto bad = simulated_machine(options, config)) return *bad;
        // The simulator's modelled report times end early on a signal too.
        platform.transport = std::make_unique<quell::hidsim::SimulatedHidTransport>(config, clock);
        platform.walk = std::make_unique<quell::hidsim::SimulatedChipWalk>();
    } else {
        platform = MachinePlatform();
        if (options.device) options.device = listed_node(*options.device, *platform.transport);
    }
    GuardedTransport guarded(*platform.transport,
                             options.verbose > 0 ? quell::diagnostics::stream() : nullptr);

    if (name == "list") {
        if (options.wait_seconds)
            wait_for_boot_loader(options.part, options.device, *options.wait_seconds, guarded,
                                 *platform.walk, clock, false, say);
        return run_list(guarded);
    }
    if (name == "count-chips") return run_count_chips(*platform.walk);
    return run_operation(options, guarded, platform, *platform.walk, clock, kept);
}

}  // namespace

int main(int argc, char** argv) {
    quell::cli::RecordWriter records;
    int status = run_program(argc, argv, records);
    if (records.is_open() && !records.close()) {
        say(records.error_text());
        if (status < kExitSignalBase) status = kExitOutput;
    }
    // What standard error has not taken yet, and what it did not take at all.
    quell::diagnostics::finish("hidprog-cli");
    return status;
}
