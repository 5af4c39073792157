// What the simulated HID boot loader looks like and which faults it shows.
// Shared by the pure device model, the fault shaping and the adapters (in
// process, and behind an emulated kernel device).
#pragma once

#include <cstdint>
#include <optional>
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

struct Fault {
    FaultKind kind = FaultKind::Absent;
    int occurrence = 0;
    std::int64_t value = 0;
    std::uint32_t address = 0;
};

// Interfaces listed before the boot loader, each failing the search at a
// different step.
enum class Decoy {
    WrongCaps,        // a keyboard-like collection: the signature fails
    LowerCaseString,  // right capabilities, string 1 "usb isp"
    LongerString,     // right capabilities, string 1 "USB ISP2"
    FeatureLength267, // right string, feature reports of 267 bytes
    CapsQueryFails,   // its "preparsed data" cannot be had
};

struct SimConfig {
    std::uint32_t flash_size = 65536;  // 65536 or 32768
    std::vector<Decoy> decoys;         // in listing order, all before the boot loader
    int boot_loaders = 1;              // matching boot loaders (0 or more), after the decoys
    std::vector<Fault> faults;         // apply to the first boot loader
};

// "KIND[:N[:VALUE[:ADDR]]]" as --sim-fault takes it, KIND one of absent,
// appear-after, send-fails, fetch-fails, corrupt-read, vanish-after,
// exit-fails; and the decoys as "decoy:wrong-caps", "decoy:usb-isp-lower",
// "decoy:usb-isp2", "decoy:feature-267", "decoy:caps-fails", and "second"
// for a second matching boot loader. Applies the switch to `config`; false,
// with `error` saying why, for a text that is none of these.
bool apply_fault_text(std::string_view text, SimConfig& config, std::string& error);

}  // namespace quell::hidsim
