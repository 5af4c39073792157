// What the simulated serial boot loader is and which faults it shows. Shared
// by the device model, the fault shaping and both adapters (the
// pseudo-terminal and the in-process link).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/part.h"

namespace quell::uartsim {

enum class FaultKind {
    SplitReply,        // reply delivered in pieces of `value` bytes, a little apart
    LateReply,         // reply delayed by `value` microseconds
    NoiseBeforeReply,  // `value` junk bytes sent ahead of the reply
    NoiseAfterReply,   // `value` junk bytes sent after the reply (pending before the next request)
    WrongHeader,       // reply header 0F 01 with a checksum that matches it
    WrongChecksum,     // last reply byte off by one
    ShortReply,        // reply `value` bytes short (1 when value is 0)
    NoReply,           // request swallowed, nothing sent
    HangUp,            // the line goes dead: the simulator closes its end for good
    CorruptReadBack,   // a read covering `address` returns that byte inverted
};

// A request matches a fault when its command code is `command` (any code
// for -1) and, for CorruptReadBack only, when it is a read whose range covers
// `address`. Each fault counts its own matching requests. NoReply and HangUp
// swallow the request: it is recorded but not carried out. The others shape
// the reply of a request that is carried out as usual.
struct Fault {
    FaultKind kind{};
    int command = -1;    // command code it applies to; -1 for every command
    int occurrence = 0;  // 0: every matching request; n: only the n-th (1-based)
    int value = 0;
    std::uint32_t address = 0;
};

// Pieces of a SplitReply follow each other this far apart (at least).
inline constexpr std::chrono::microseconds kSplitGap{200};

// "KIND[:CMD[:N[:VALUE[:ADDR]]]]", as the uartsim program takes it: KIND one
// of split, late, noise-before, noise-after, wrong-header, wrong-checksum,
// short, no-reply, hang-up, corrupt-read; CMD a hexadecimal code (A8, 0xA8),
// a name (erase-chip, program, finish, read, erase-page, get-info) or any;
// N and VALUE decimal; ADDR hexadecimal. Empty fields keep their defaults.
// nullopt, with `error` saying why, for a text that is none of these.
std::optional<Fault> parse_fault(std::string_view text, std::string& error);
const char* fault_kind_name(FaultKind kind);

struct SimConfig {
    // The 32-byte information text: two words and a hexadecimal number whose
    // value AND 0xF800 is the start address. Shorter texts are padded with
    // NUL; a text of 32 characters or more is sent without terminator.
    std::string info_text{QUELLARD.uart_default_info};
    std::uint32_t flash_size = static_cast<std::uint32_t>(QUELLARD.flash_size);
    // Model the wire: every request and reply byte takes 10 bits at 115200
    // baud (86.8 us), plus a turnaround before each reply.
    bool wire_timing = false;
    std::uint32_t turnaround_us = 100;
    std::vector<Fault> faults;
    // Requests the simulator cannot serve (addresses beyond the flash, an
    // unknown command, a frame of the wrong shape for its command) get no
    // reply at all, so the host times out. With this set, a well-shaped
    // request whose address lies beyond the flash is answered as if done
    // (nothing is changed; reads return 0xFF there) instead.
    bool acknowledge_out_of_range = false;
    // A request whose bytes stop coming for this long before it is complete
    // is given up: dropped, counted as bad, and the hunt for a header goes on
    // from its second byte. It lets noise that looks like a header start
    // (0F 01 and a length) give way to the next real request.
    std::uint32_t frame_timeout_us = 15000;
};

// The simulated chip of one part: its flash and its boot loader's default
// information text. The programmer page-erases up to 0x10000 on either part,
// so the boot loader of a part with less flash must answer requests beyond
// its flash as done (changing nothing there) for a burn above address 0 to
// work at all; an image that runs past the flash then fails its verify.
SimConfig sim_config_for(const Part& part);

// One request as the simulator parsed it.
struct ReceivedCommand {
    std::uint8_t code = 0;
    std::uint8_t selector = 0;
    std::uint32_t address = 0;       // addressed frames only
    std::vector<std::uint8_t> data;  // program frames only
    int count = 0;                   // data count byte of addressed frames
};

}  // namespace quell::uartsim
