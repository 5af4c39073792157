// hidprog-cli: the HID programmer from a terminal, for scripts and
// production lines. Each command is one button of the dialog, on the same
// session, with the same messages and waits.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/part.h"
#include "hidprog/cli/console_sinks.h"
#include "hidprog/core/clock.h"
#include "hidprog/core/image_file.h"
#include "hidprog/core/interface_survey.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/core/report_descriptor.h"
#include "hidprog/linux/linux_hid.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"

namespace {

using namespace quell::hid;

enum Exit { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

constexpr const char* kUsage =
    "usage: hidprog-cli [--part quellard|quelline] [--device PATH] [--simulate [--sim-fault "
    "SPEC]...] COMMAND [ARG]\n"
    "       hidprog-cli --help\n";

constexpr const char* kHelp =
    "\n"
    "Drives the USB HID boot loader of a QUELLARD or QUELLINE: each command is one\n"
    "button of the HID programmer's dialog. Standard output carries each message\n"
    "the dialog would show, one a line; standard error a progress bar (on a\n"
    "terminal) and hints.\n"
    "\n"
    "commands:\n"
    "  update FILE         Auto Update: wait for the boot loader, erase, write FILE,\n"
    "                      verify, write the first word, leave the boot loader\n"
    "  erase               Mass Erase\n"
    "  write FILE          Write the first IMAGE_SIZE bytes of FILE (no erase)\n"
    "  read OUT            Read the whole flash into OUT (replaced if it exists)\n"
    "  verify FILE         Verify the flash against FILE\n"
    "  exit-isp            Exit ISP: make the chip leave its boot loader\n"
    "  reconnect           Re-connect: is the boot loader there (waits up to 31 s)\n"
    "  open FILE           Open File: print the image's CRC-16 as the dialog shows it\n"
    "  caps FILE           print the capabilities of a raw binary HID report\n"
    "                      descriptor, one block per top-level collection\n"
    "  list                every HID interface, and whether it is the boot loader\n"
    "  count-chips         count the attached chips over the USB tree\n"
    "\n"
    "options:\n"
    "  --part NAME         quellard (64 KB, the default) or quelline (32 KB)\n"
    "  --device PATH       consider only this device node (it must still match)\n"
    "  --simulate          a simulated boot loader and USB tree instead of the machine's\n"
    "  --sim-fault SPEC    shape the simulated machine (repeatable); SPEC is one of\n";

constexpr const char* kHelpTail =
    "  -h, --help          this text\n"
    "\n"
    "exit status:\n"
    "  0  the operation's success message was shown (\"ButtonAuto Function OK !\",\n"
    "     \"MassErase Function OK !\", \"Write Function OK !\", \"Read Function OK !\",\n"
    "     \"Verify Function OK !\", \"Exit ISP Function OK !!!\", \"ISP Device Found !\");\n"
    "     open printed the CRC; caps, list and count-chips printed their output\n"
    "  1  the operation ended with a failure message, or the output failed\n"
    "  2  bad command line\n";

// The largest report descriptor a USB HID class descriptor can announce.
constexpr std::uint64_t kMaxDescriptorFile = 65535;

int usage_error(const std::string& what) {
    std::fprintf(stderr, "hidprog-cli: %s\n%sTry 'hidprog-cli --help'.\n", what.c_str(), kUsage);
    return kExitUsage;
}

struct Command {
    std::string_view name;
    bool takes_argument;
    std::string_view success;  // the message that makes the exit status 0; "" where none
};

constexpr Command kCommands[] = {
    {"update", true, text::kAutoUpdateOk},
    {"erase", false, text::kMassEraseOk},
    {"write", true, text::kWriteOk},
    {"read", true, text::kReadOk},
    {"verify", true, text::kVerifyOk},
    {"exit-isp", false, text::kExitIspOk},
    {"reconnect", false, text::kDeviceFound},
    {"open", true, ""},
    {"caps", true, ""},
    {"list", false, ""},
    {"count-chips", false, ""},
};

struct Options {
    quell::Part part = quell::QUELLARD;
    std::optional<std::string> device;
    bool simulate = false;
    std::vector<std::string> faults;
    const Command* command = nullptr;
    std::string argument;
};

// An exit status when the command line ends the program here.
std::optional<int> parse(int argc, char** argv, Options& o) {
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            const std::string_view faults = quell::hidsim::fault_text_usage();
            std::fwrite(faults.data(), 1, faults.size(), stdout);
            std::fputs(kHelpTail, stdout);
            return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
        } else if (arg == "--part") {
            const char* v = value();
            if (v == nullptr)
                return usage_error("--part needs a name: quellard or quelline");
            const auto part = quell::find_part(v);
            if (!part)
                return usage_error("unknown part '" + std::string(v) + "'");
            o.part = *part;
        } else if (arg == "--device") {
            const char* v = value();
            if (v == nullptr || *v == '\0')
                return usage_error("--device needs a path");
            o.device = v;
        } else if (arg == "--simulate") {
            o.simulate = true;
        } else if (arg == "--sim-fault") {
            const char* v = value();
            if (v == nullptr)
                return usage_error("--sim-fault needs a SPEC");
            o.faults.emplace_back(v);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + std::string(arg));
        } else {
            positional.push_back(arg);
        }
    }
    if (!o.faults.empty() && !o.simulate)
        return usage_error("--sim-fault needs --simulate");
    if (positional.empty())
        return usage_error("no command given");
    for (const Command& command : kCommands) {
        if (command.name == positional[0])
            o.command = &command;
    }
    if (o.command == nullptr)
        return usage_error("unknown command " + std::string(positional[0]));
    const std::size_t wanted = o.command->takes_argument ? 2 : 1;
    if (positional.size() < wanted) {
        return usage_error(std::string(o.command->name) + " needs a file name");
    }
    if (positional.size() > wanted) {
        return usage_error("too many arguments for " + std::string(o.command->name));
    }
    if (wanted == 2)
        o.argument = positional[1];
    return std::nullopt;
}

// Standard output must have taken everything for the status to be 0.
int finish_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "hidprog-cli: cannot write to standard output\n");
        return kExitFailed;
    }
    return status;
}

int run_caps(const std::string& path) {
    ImageFile file;
    if (!file.open(path)) {
        std::fprintf(stderr, "hidprog-cli: %s: cannot open as a regular file: %s\n", path.c_str(),
                     std::strerror(file.error_number()));
        return kExitFailed;
    }
    if (file.size() > kMaxDescriptorFile) {
        std::fprintf(stderr,
                     "hidprog-cli: %s: %llu bytes, larger than a report descriptor can be "
                     "(65535)\n",
                     path.c_str(), static_cast<unsigned long long>(file.size()));
        return kExitFailed;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
    if (!file.read(bytes)) {
        std::fprintf(stderr, "hidprog-cli: %s: read failed: %s\n", path.c_str(),
                     std::strerror(file.error_number()));
        return kExitFailed;
    }
    std::vector<HidCaps> collections;
    DescriptorError error;
    if (!parse_report_descriptor(bytes.data(), bytes.size(), collections, error)) {
        std::fprintf(stderr,
                     "hidprog-cli: %s: malformed report descriptor at byte offset %zu: %s\n",
                     path.c_str(), error.offset, error.what.c_str());
        return kExitFailed;
    }
    if (collections.empty()) {
        std::fprintf(stderr, "hidprog-cli: %s: no top-level collection\n", path.c_str());
    }
    for (std::size_t i = 0; i < collections.size(); ++i) {
        if (i > 0)
            std::fputs("\n", stdout);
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
    if (s.interface.collection != 0)
        line += "#" + std::to_string(s.interface.collection);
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
    if (s.string_read)
        line += ", string 1 \"" + printable(s.string1) + "\"";
    return line + ": " + s.verdict + "\n";
}

int run_list(HidTransport& transport) {
    std::vector<InterfaceSurvey> surveys;
    if (!SurveyInterfaces(transport, surveys)) {
        std::fprintf(stderr, "hidprog-cli: no HID device list: %s\n",
                     DescribeFailure(transport.last_failure()).c_str());
    }
    if (surveys.empty())
        std::fputs("no HID interface found\n", stdout);
    for (const InterfaceSurvey& s : surveys) std::fputs(describe(s).c_str(), stdout);
    return finish_output(kExitOk);
}

int run_count_chips(ChipWalk& walk) {
    int count = 0;
    walk.CountAttachedChips(&count);
    std::printf("%d\n", count);
    for (const std::string& device : walk.unreachable_devices()) {
        std::fprintf(stderr, "hidprog-cli: not asked: %s\n", device.c_str());
    }
    return finish_output(kExitOk);
}

// Why a command failed, as far as the session knows.
void print_hints(const IspSession& session, const ConsoleSinks& console,
                 const HidrawTransport* hidraw, const ChipWalk& walk) {
    const HidFailure& failure = session.last_failure();
    const bool no_device =
        console.was_shown(text::kTimeOut) || failure.detail == "no boot loader is open";
    if (no_device) {
        std::fputs(
            "hidprog-cli: no HID interface matched the boot loader's signature; 'hidprog-cli "
            "list' shows why each one was passed over\n",
            stderr);
    } else if (!failure.call.empty()) {
        std::fprintf(stderr, "hidprog-cli: %s\n", DescribeFailure(failure).c_str());
    }
    if (hidraw != nullptr) {
        for (const std::string& node : hidraw->nodes_denied()) {
            std::fprintf(stderr,
                         "hidprog-cli: no permission to open %s (a udev rule can grant it)\n",
                         node.c_str());
        }
    }
    for (const std::string& device : walk.unreachable_devices()) {
        std::fprintf(stderr, "hidprog-cli: the USB walk could not ask %s\n", device.c_str());
    }
}

int run_operation(const Options& o, HidTransport& transport, const HidrawTransport* hidraw,
                  ChipWalk& walk) {
    ConsoleSinks console(stdout, stderr, isatty(STDERR_FILENO) == 1);
    IspSession session(o.part, transport, walk, system_clock(), console.sinks());
    if (o.device)
        session.set_device_filter(*o.device);

    const std::string_view name = o.command->name;
    if (name == "update" || name == "write" || name == "verify") {
        // The path as Open File would have left it, in the member and the control.
        DialogFields fields;
        fields.m_strFilePath = o.argument;
        session.m_fields = fields;
        console.show_fields(fields);
    }
    if (name == "open" || name == "read")
        console.answer_file_dialogs_with(o.argument);

    if (name == "update") {
        session.OnAutoUpdate();
    } else if (name == "erase") {
        session.OnMassErase();
    } else if (name == "write") {
        session.OnWrite();
    } else if (name == "read") {
        session.OnRead();
    } else if (name == "verify") {
        session.OnVerify();
    } else if (name == "exit-isp") {
        session.OnExitIsp();
    } else if (name == "reconnect") {
        session.OnReconnect();
    } else if (name == "open") {
        session.OnOpenFile();
    }

    bool ok = false;
    if (name == "open") {
        ok = !session.m_fields.m_strCrc.empty();
        if (ok)
            std::printf("%s\n", session.m_fields.m_strCrc.c_str());
    } else {
        ok = console.was_shown(o.command->success);
    }
    ok = ok && console.output_ok();
    console.clear_bar();
    if (!ok && name != "open")
        print_hints(session, console, hidraw, walk);
    return finish_output(ok ? kExitOk : kExitFailed);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (auto done = parse(argc, argv, options))
        return *done;
    const std::string_view name = options.command->name;
    if (name == "caps")
        return run_caps(options.argument);

    std::unique_ptr<HidTransport> transport;
    std::unique_ptr<ChipWalk> walk;
    const HidrawTransport* hidraw = nullptr;
    if (options.simulate) {
        quell::hidsim::SimConfig config;
        // Faults that name an address are checked against the flash size.
        config.flash_size = static_cast<std::uint32_t>(options.part.flash_size);
        for (const std::string& fault : options.faults) {
            std::string error;
            if (!quell::hidsim::apply_fault_text(fault, config, error)) {
                return usage_error("--sim-fault " + error);
            }
        }
        transport = std::make_unique<quell::hidsim::SimulatedHidTransport>(config, system_clock());
        walk = std::make_unique<quell::hidsim::SimulatedChipWalk>();
    } else {
        auto real = make_hidraw_transport();
        hidraw = real.get();
        transport = std::move(real);
        walk = make_libusb_chip_walk();
        // A udev symlink names the same node the listing gives.
        if (options.device) {
            char resolved[PATH_MAX];
            if (realpath(options.device->c_str(), resolved) != nullptr)
                options.device = resolved;
        }
    }

    if (name == "list")
        return run_list(*transport);
    if (name == "count-chips")
        return run_count_chips(*walk);
    return run_operation(options, *transport, hidraw, *walk);
}
