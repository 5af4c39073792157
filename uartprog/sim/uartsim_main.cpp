// uartsim: the simulated serial boot loader as a program. It prints the
// pseudo-terminal's path on the first line of standard output and answers on
// it until SIGINT, SIGTERM or SIGHUP (or the end of standard input, when
// asked), then optionally writes the flash to a file.
#include "uartprog/sim/uart_sim.h"

#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/regular_file.h"
#include "common/system_error_text.h"

namespace {

using quell::uartsim::Fault;
using quell::uartsim::SimConfig;
using quell::uartsim::UartSim;

// A bad command line is 1, as in the programmers' command lines.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;
constexpr int kExitNoThread = 3;

void print_help(std::FILE* to) {
    std::fputs(
        "usage: uartsim [options]\n"
        "\n"
        "Simulates the chip's serial boot loader on a pseudo-terminal pair. The\n"
        "first line of standard output is the port to open (e.g. /dev/pts/7).\n"
        "Serves until SIGINT, SIGTERM or SIGHUP.\n"
        "\n"
        "  --part NAME          QUELLARD (64 KB flash, the default) or QUELLINE (32 KB);\n"
        "                       sets the flash size and the information text; a\n"
        "                       QUELLINE answers requests beyond its flash as done,\n"
        "                       since the programmer erases up to 64 KB on either part\n"
        "  --flash-size N       flash size in bytes (decimal or 0x hexadecimal)\n"
        "  --info TEXT          the 32-byte information text: two words and a\n"
        "                       hexadecimal number whose value AND 0xF800 is the\n"
        "                       start address, e.g. \"QUELLARD ISP-V1.0 C000\"\n"
        "  --load FILE[@ADDR]   put FILE into the flash at ADDR (hexadecimal, default 0)\n"
        "  --dump FILE          write the whole flash to FILE on exit\n"
        "  --wire               model the wire: 115200 baud 8N1 for every request and\n"
        "                       reply byte (86.8 us each), plus the turnaround\n"
        "  --turnaround US      time between a request and its reply with --wire (100)\n"
        "  --ack-out-of-range   answer requests beyond the flash as done instead of\n"
        "                       not at all\n"
        "  --frame-timeout US   give up a request whose bytes stop coming (15000)\n"
        "  --fault FAULT        inject a fault; may be repeated\n"
        "  --exit-on-eof        stop at the end of standard input as well\n"
        "  --stats              print what was received to standard error on exit\n"
        "  -v, --verbose        every request received on standard error, as it comes\n"
        "  -q, --quiet          nothing on standard error but errors (no --stats, no -v)\n"
        "  --version            the tool set's version\n"
        "  -h, --help           this text\n"
        "\n"
        "FAULT is KIND[:CMD[:N[:VALUE[:ADDR]]]]; empty fields keep their defaults.\n"
        "  CMD    command it applies to: erase-chip, program, finish, read, erase-page,\n"
        "         get-info, a hexadecimal code (A8) or any (the default)\n"
        "  N      only the N-th matching request (from 1); 0, the default: every one\n"
        "  VALUE  decimal, as the kind says\n"
        "  ADDR   hexadecimal flash address, corrupt-read only\n"
        "KIND is one of\n"
        "  split           reply in pieces of VALUE bytes (1 when 0), 200 us apart\n"
        "  late            reply VALUE microseconds late\n"
        "  noise-before    VALUE junk bytes (1 when 0) ahead of the reply\n"
        "  noise-after     VALUE junk bytes (1 when 0) after the reply\n"
        "  wrong-header    reply starts 0F 01, with a checksum that matches it\n"
        "  wrong-checksum  last reply byte off by one\n"
        "  short           reply VALUE bytes short (1 when 0)\n"
        "  no-reply        request swallowed: not carried out, nothing sent\n"
        "  hang-up         request swallowed and the line closed for good\n"
        "  corrupt-read    a read covering ADDR returns that byte inverted\n"
        "                  (N counts the reads that cover ADDR)\n"
        "\n"
        "Examples:\n"
        "  uartsim --info \"QUELLARD ISP-V1.0 2000\" --wire\n"
        "  uartsim --fault corrupt-read:read:1:0:2010 --fault hang-up:program:300\n"
        "\n"
        "Requests it cannot serve (unknown commands, addresses beyond the flash)\n"
        "get no reply. Programming ANDs the data into the flash, as real flash does.\n"
        "A --load file must be a regular file that fits the flash from its\n"
        "address; anything else (a folder, a FIFO, a device, a larger file) is\n"
        "refused before it is read.\n"
        "Exit status: 0 done, 1 bad switches, 2 the port or a file failed (a\n"
        "--load file refused or unreadable, a --dump file not written),\n"
        "3 the serving thread could not be started (the process limit reached).\n",
        to);
}

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "uartsim: %s\nTry 'uartsim --help'.\n", what.c_str());
    std::exit(kExitUsage);
}

bool parse_unsigned(std::string_view text, unsigned long long limit, unsigned long long& value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc() && ptr == end && value <= limit;
}

struct Load {
    std::string file;
    std::uint32_t address = 0;
};

enum Option {
    kPart = 1000,
    kFlashSize,
    kInfo,
    kLoad,
    kDump,
    kWire,
    kTurnaround,
    kAckOutOfRange,
    kFrameTimeout,
    kFault,
    kExitOnEof,
    kStats,
    kHelp,
    kVersion,
    kVerbose = 'v',
    kQuiet = 'q',
    kShortHelp = 'h',
};

struct Options {
    SimConfig config;
    std::vector<Load> loads;
    std::string dump_file;
    bool exit_on_eof = false;
    bool stats = false;
    bool verbose = false;
    bool quiet = false;
};

// The switches; exits on --help and on a bad one.
Options parse_options(int argc, char** argv) {
    static const option kOptions[] = {
        {"part", required_argument, nullptr, kPart},
        {"flash-size", required_argument, nullptr, kFlashSize},
        {"info", required_argument, nullptr, kInfo},
        {"load", required_argument, nullptr, kLoad},
        {"dump", required_argument, nullptr, kDump},
        {"wire", no_argument, nullptr, kWire},
        {"turnaround", required_argument, nullptr, kTurnaround},
        {"ack-out-of-range", no_argument, nullptr, kAckOutOfRange},
        {"frame-timeout", required_argument, nullptr, kFrameTimeout},
        {"fault", required_argument, nullptr, kFault},
        {"exit-on-eof", no_argument, nullptr, kExitOnEof},
        {"stats", no_argument, nullptr, kStats},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"verbose", no_argument, nullptr, kVerbose},
        {"quiet", no_argument, nullptr, kQuiet},
        {nullptr, 0, nullptr, 0},
    };

    Options o;
    SimConfig& config = o.config;
    bool info_given = false;
    bool size_given = false;
    bool ack_given = false;
    quell::Part part = quell::QUELLARD;

    opterr = 0;
    int opt = 0;
    while ((opt = getopt_long(argc, argv, ":vqh", kOptions, nullptr)) != -1) {
        const std::string arg = optarg != nullptr ? optarg : "";
        unsigned long long number = 0;
        switch (opt) {
            case kPart: {
                const auto found = quell::find_part(arg);
                if (!found) usage_error("unknown part '" + arg + "' (QUELLARD or QUELLINE)");
                part = *found;
                break;
            }
            case kFlashSize:
                if (!parse_unsigned(arg, 1ULL << 24, number) || number == 0)
                    usage_error("bad flash size '" + arg + "' (1 to 16777216 bytes)");
                config.flash_size = static_cast<std::uint32_t>(number);
                size_given = true;
                break;
            case kInfo:
                config.info_text = arg;
                info_given = true;
                break;
            case kLoad: {
                Load load;
                const std::size_t at = arg.rfind('@');
                load.file = arg.substr(0, at);
                if (at != std::string::npos) {
                    std::string addr = arg.substr(at + 1);
                    if (addr.rfind("0x", 0) != 0 && addr.rfind("0X", 0) != 0) addr = "0x" + addr;
                    if (!parse_unsigned(addr, 0xFFFFFFFFULL, number))
                        usage_error("bad load address in '" + arg + "' (hexadecimal)");
                    load.address = static_cast<std::uint32_t>(number);
                }
                if (load.file.empty()) usage_error("--load needs a file name");
                o.loads.push_back(load);
                break;
            }
            case kDump:
                if (arg.empty()) usage_error("--dump needs a file name");
                o.dump_file = arg;
                break;
            case kWire:
                config.wire_timing = true;
                break;
            case kTurnaround:
                if (!parse_unsigned(arg, 10'000'000, number))
                    usage_error("bad turnaround '" + arg + "' (microseconds, up to 10000000)");
                config.turnaround_us = static_cast<std::uint32_t>(number);
                break;
            case kAckOutOfRange:
                ack_given = true;
                break;
            case kFrameTimeout:
                if (!parse_unsigned(arg, 10'000'000, number) || number == 0)
                    usage_error("bad frame timeout '" + arg + "' (1 to 10000000 microseconds)");
                config.frame_timeout_us = static_cast<std::uint32_t>(number);
                break;
            case kFault: {
                std::string why;
                const auto fault = quell::uartsim::parse_fault(arg, why);
                if (!fault) usage_error("bad --fault '" + arg + "': " + why);
                config.faults.push_back(*fault);
                break;
            }
            case kExitOnEof:
                o.exit_on_eof = true;
                break;
            case kStats:
                o.stats = true;
                break;
            case kVerbose:
                o.verbose = true;
                break;
            case kQuiet:
                o.quiet = true;
                break;
            case kHelp:
            case kShortHelp:
                print_help(stdout);
                std::exit(kExitOk);
            case kVersion:
                std::fputs("uartsim (quelltools " QUELL_VERSION ")\n", stdout);
                std::exit(kExitOk);
            case ':':
                usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
            default:
                // A short option getopt does not know is named by optopt;
                // argv[optind - 1] may be a cluster such as -vx.
                if (optopt != 0)
                    usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
                usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc) usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    if (o.quiet) {
        o.verbose = false;
        o.stats = false;
    }
    // The part gives the defaults; the switches given override them.
    const SimConfig defaults = quell::uartsim::sim_config_for(part);
    if (!size_given) config.flash_size = defaults.flash_size;
    if (!info_given) config.info_text = defaults.info_text;
    config.acknowledge_out_of_range = ack_given || defaults.acknowledge_out_of_range;
    return o;
}

// A --load file comes from outside. Only a regular file is read (a FIFO
// would hold the open, a device or a folder has no size to judge), and it is
// judged by its size before a byte of it is read. The read itself takes at
// most one byte more than the room there is, so that a file grown since it
// was looked at is refused by what was read, never taken whole.
bool load_files(UartSim& sim, const Options& o) {
    for (const Load& load : o.loads) {
        quell::RegularFile file;
        if (!file.open(load.file)) {
            const int error = file.error_number();
            if (error == EISDIR || error == EINVAL) {
                std::fprintf(stderr, "uartsim: cannot load %s: not a regular file\n",
                             load.file.c_str());
            } else {
                std::fprintf(stderr, "uartsim: cannot read %s\n", load.file.c_str());
            }
            return false;
        }
        const std::uint64_t room =
            load.address < o.config.flash_size ? o.config.flash_size - load.address : 0;
        auto does_not_fit = [&] {
            std::fprintf(stderr, "uartsim: %s does not fit in the flash at 0x%X\n",
                         load.file.c_str(), static_cast<unsigned>(load.address));
            return false;
        };
        if (room == 0 || file.size() > room) return does_not_fit();
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(room) + 1);
        const std::int64_t got = file.read_at(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            std::fprintf(stderr, "uartsim: cannot read %s\n", load.file.c_str());
            return false;
        }
        if (static_cast<std::uint64_t>(got) > room) return does_not_fit();
        bytes.resize(static_cast<std::size_t>(got));
        sim.set_flash(load.address, bytes);
    }
    return true;
}

// Signals are taken through a descriptor; blocked before the serving thread
// starts, so that it inherits the mask. -1 when that cannot be set up.
int block_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        std::fprintf(stderr, "uartsim: cannot block signals\n");
        return -1;
    }
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signal_fd < 0)
        std::fprintf(stderr, "uartsim: signalfd: %s\n", quell::errno_text(errno).c_str());
    return signal_fd;
}

const char* command_name(std::uint8_t code) {
    switch (code) {
        case 0xA7:
            return "erase-chip";
        case 0xA8:
            return "program";
        case 0xA9:
            return "finish";
        case 0xAA:
            return "read";
        case 0xAB:
            return "erase-page";
        case 0xAF:
            return "get-info";
        default:
            return "unknown";
    }
}

// -v: the requests handled since the last call, one a line.
void trace_requests(const UartSim& sim, std::size_t& shown) {
    const std::vector<quell::uartsim::ReceivedCommand> commands = sim.commands();
    for (; shown < commands.size(); ++shown) {
        const auto& c = commands[shown];
        std::fprintf(stderr, "uartsim: %s (%02X) selector %u", command_name(c.code), c.code,
                     static_cast<unsigned>(c.selector));
        if (c.count != 0 || c.address != 0) {
            std::fprintf(stderr, " address 0x%04X count %d", static_cast<unsigned>(c.address),
                         c.count);
        }
        std::fputc('\n', stderr);
    }
}

// Until a stop signal comes, or the end of standard input when asked.
void wait_for_stop(const UartSim& sim, int signal_fd, bool exit_on_eof, bool verbose) {
    // The simulator has no hook per request; with -v its record is looked at
    // often enough for a person watching.
    constexpr int kTraceIntervalMs = 20;
    std::size_t shown = 0;
    bool input_open = exit_on_eof;
    for (bool running = true; running;) {
        std::array<pollfd, 2> fds{};
        fds[0].fd = signal_fd;
        fds[0].events = POLLIN;
        fds[1].fd = input_open ? STDIN_FILENO : -1;
        fds[1].events = POLLIN;
        const int ready = ::poll(fds.data(), fds.size(), verbose ? kTraceIntervalMs : -1);
        if (verbose) trace_requests(sim, shown);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) running = false;
        if (fds[1].revents != 0) {
            std::array<char, 256> buf{};
            const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) running = false;
        }
    }
    if (verbose) trace_requests(sim, shown);
}

bool write_dump(const UartSim& sim, const std::string& file) {
    const std::vector<std::uint8_t> flash = sim.flash();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()),
              static_cast<std::streamsize>(flash.size()));
    out.close();
    if (!out) std::fprintf(stderr, "uartsim: cannot write %s\n", file.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);

    // The files are loaded while the stop signals still end the program
    // where it stands: nothing is served yet, so there is nothing to stop.
    UartSim sim(options.config);
    if (!load_files(sim, options)) return kExitFailure;
    const int signal_fd = block_stop_signals();
    if (signal_fd < 0) return kExitFailure;
    try {
        if (!sim.start()) {
            std::fprintf(stderr, "uartsim: %s\n", sim.error().c_str());
            return kExitFailure;
        }
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "uartsim: cannot start the serving thread: %s\n", e.what());
        return kExitNoThread;
    }
    std::printf("%s\n", sim.port_path().c_str());
    std::fflush(stdout);

    wait_for_stop(sim, signal_fd, options.exit_on_eof, options.verbose);
    sim.stop();
    ::close(signal_fd);

    if (options.stats) {
        std::fprintf(stderr, "uartsim: %zu requests, %d bad, %d unserved, %d finish commands%s\n",
                     sim.commands().size(), sim.bad_requests(), sim.unserved_requests(),
                     sim.finish_count(), sim.hung_up() ? ", line hung up" : "");
    }
    if (!options.dump_file.empty() && !write_dump(sim, options.dump_file)) return kExitFailure;
    return kExitOk;
}
