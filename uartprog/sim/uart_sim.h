// A simulated serial boot loader on a pseudo-terminal pair: the programmer
// opens port_path() like any serial port and the simulator answers every
// command the way the chip does, with faults that can be switched on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

struct Fault {
    FaultKind kind;
    int command = -1;     // command code it applies to; -1 for every command
    int occurrence = 0;   // 0: every matching request; n: only the n-th (1-based)
    int value = 0;
    std::uint32_t address = 0;
};

struct SimConfig {
    // The 32-byte information text: two words and a hexadecimal number whose
    // value AND 0xF800 is the start address. Shorter texts are padded with
    // NUL; a text of 32 characters or more is sent without terminator.
    std::string info_text = "QUELLARD ISP-V1.0 0000";
    std::uint32_t flash_size = 65536;
    // Model the wire: every request and reply byte takes 10 bits at 115200
    // baud (86.8 us), plus a turnaround before each reply.
    bool wire_timing = false;
    std::uint32_t turnaround_us = 100;
    std::vector<Fault> faults;
};

// One request as the simulator parsed it.
struct ReceivedCommand {
    std::uint8_t code = 0;
    std::uint8_t selector = 0;
    std::uint32_t address = 0;          // addressed frames only
    std::vector<std::uint8_t> data;     // program frames only
    int count = 0;                      // data count byte of addressed frames
};

class UartSim {
public:
    explicit UartSim(SimConfig config = {});
    ~UartSim();
    UartSim(const UartSim&) = delete;
    UartSim& operator=(const UartSim&) = delete;

    // Opens the pseudo-terminal pair and starts answering on a thread of its
    // own. false (with error() saying why) when the pair cannot be made.
    bool start();
    void stop();
    const std::string& error() const;

    // The slave side's path, e.g. /dev/pts/7: what the programmer opens.
    const std::string& port_path() const;

    // Snapshot of the flash (flash_size bytes, erased reads 0xFF).
    std::vector<std::uint8_t> flash() const;
    void set_flash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    // Every well-formed request received so far, in order.
    std::vector<ReceivedCommand> commands() const;
    // Requests that were malformed (bad header, length or checksum), dropped.
    int bad_requests() const;
    void set_info_text(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quell::uartsim
