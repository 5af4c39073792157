// What the simulated HID boot loader looks like and which faults it shows.
// Shared by the pure device model, the fault shaping and the adapters (in
// process, and behind an emulated kernel device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quell::hidsim {

enum class FaultKind {
    Absent,           // no boot loader at all (decoys still listed)
    AppearAfter,      // the boot loader is listed only `value` ms after the adapter started
    SendFails,        // the `occurrence`-th set-feature fails once (0: every one fails)
    FetchFails,       // the `occurrence`-th get-feature fails once (0: every one)
    CorruptReadBack,  // the read answer covering `address` carries that byte inverted
    VanishAfter,      // the device is gone after the `occurrence`-th report it received
    ExitFails,        // the exit command's send fails
};

// Sends and fetches are counted from 1 over the boot loader's whole life,
// across handles, attempts that fail included, so "the 3rd send" means the
// same report whether or not the host re-opened the device in between.
struct Fault {
    FaultKind kind = FaultKind::Absent;
    int occurrence = 0;
    std::int64_t value = 0;
    std::uint32_t address = 0;

    friend bool operator==(const Fault&, const Fault&) = default;
};

// Interfaces listed before the boot loader, each failing the search at a
// different step.
enum class Decoy {
    WrongCaps,         // a keyboard-like collection: the signature fails
    LowerCaseString,   // right capabilities, string 1 "usb isp"
    LongerString,      // right capabilities, string 1 "USB ISP2"
    FeatureLength267,  // right string, feature reports of 267 bytes
    CapsQueryFails,    // its "preparsed data" cannot be had
};

struct SimConfig {
    std::uint32_t flash_size = 65536;  // 65536 or 32768
    std::vector<Decoy> decoys;         // in listing order, all before the boot loader
    int boot_loaders = 1;              // matching boot loaders (0 or more), after the decoys
    std::vector<Fault> faults;         // apply to the first boot loader
    // Faults of one boot loader each, by its 0-based index, besides `faults`
    // (which the first also has): --board-fault K:FAULT lands in [K - 1].
    std::vector<std::vector<Fault>> board_faults;
    // Boot loaders named "board-1" .. "board-N" (a production line under
    // --boards) instead of "sim:boot-loader", "sim:boot-loader-2", ...
    bool board_names = false;
    // Time the adapter spends on each set and get feature report, on its
    // clock, as a USB control transfer would; 0 answers at once.
    std::int64_t report_time_ms = 0;
};

// One --sim-fault switch, applied to `config`:
//   absent                 no boot loader
//   appear-after:TIME      listed only TIME after the start (5000, 5000ms or 5s)
//   send-fails[:N]         the N-th send fails once; without N (or 0) every send
//   fetch-fails[:N]        the same for fetches
//   corrupt-read:ADDR      read-back of flash address ADDR (hexadecimal) inverted
//   vanish-after:K         the device is gone after the K-th report it received (K >= 1)
//   exit-fails             the exit command's send fails
//   report-time:MS         every report takes MS milliseconds
//   decoy:wrong-caps, decoy:usb-isp-lower, decoy:usb-isp2, decoy:feature-267,
//   decoy:caps-fails       an interface listed before the boot loader(s)
//   second                 a second matching boot loader after the first
// corrupt-read checks ADDR against config.flash_size, so set that first.
// False, with `error` saying why, for a text that is none of these.
bool apply_fault_text(std::string_view text, SimConfig& config, std::string& error);

// The forms above as lines for a program's --help.
std::string_view fault_text_usage();

// The faults boot loader `index` (0-based) shows: `faults` for the first,
// then its own from `board_faults`.
std::vector<Fault> faults_of(const SimConfig& config, std::size_t index);

// One --board-fault switch, "K:FAULT": FAULT in the --sim-fault form, for boot
// loader K (1 to config.boot_loaders) alone. Only what one device can show
// is taken: absent, appear-after, send-fails, fetch-fails, corrupt-read,
// vanish-after, exit-fails; the machine's own switches (decoys, second,
// report-time) are refused. False, with `error` saying why, otherwise.
bool apply_board_fault_text(std::string_view text, SimConfig& config, std::string& error);

}  // namespace quell::hidsim
