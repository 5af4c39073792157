// What the simulator's faults do to a request's reply and to its timing,
// as pure functions beside the device model: which faults a request meets,
// the bytes that then go on the line, and when each piece of them is due.
// No clock is read here; the adapters pass the times in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uartprog/sim/boot_loader_model.h"
#include "uartprog/sim/sim_config.h"

namespace quell::uartsim {

// What the faults that fire make of one request.
struct Shaping {
    bool no_reply = false;
    bool hang_up = false;
    bool wrong_header = false;
    bool wrong_checksum = false;
    std::size_t short_by = 0;
    std::size_t split_piece = 0;  // 0: not split
    std::int64_t late_ns = 0;
    std::size_t noise_before = 0;
    std::size_t noise_after = 0;
    std::vector<std::uint32_t> corrupt{};  // flash addresses read back inverted

    // The request is not carried out and gets no reply.
    bool swallows() const { return no_reply || hang_up; }
};

// The faults in force and how many matching requests each has seen.
class FaultShaper {
public:
    explicit FaultShaper(std::vector<Fault> faults = {});
    // Replaces the faults; every fault's count starts again.
    void set_faults(std::vector<Fault> faults);
    // Counts the request against every fault it matches and returns what
    // the ones that fire make of it.
    Shaping match(const Request& request);

private:
    std::vector<Fault> faults_;
    std::vector<int> seen_;
};

// The bytes that go on the line for `reply` (as the model made it) under
// `shape`: read-back bytes inverted, then a wrong header (with a checksum
// that matches it) or a wrong checksum, the reply shortened, noise around it.
Bytes shape_reply(Bytes reply, const Shaping& shape, const ReceivedCommand& command);

// Junk on the line: a fixed pattern that never starts with a header byte.
Bytes noise(std::size_t count);

// The time a byte count takes on the wire at 115200 baud 8N1, rounded up:
// a byte is never delivered before it could have arrived.
std::int64_t wire_ns(std::size_t bytes);

struct Piece {
    Bytes bytes;
    std::int64_t due_ns = 0;  // when the piece may be handed to the host
};

// With wire timing a reply goes out in pieces of this many bytes, each
// released when its last byte would have crossed the wire.
inline constexpr std::size_t kWirePiece = 16;

// When each piece of `stream` is due, the first starting at start_ns (plus
// any lateness): all of it at once; or, with wire timing, in kWirePiece
// pieces each due when its last byte has crossed the wire; a split reply in
// pieces of its size at least kSplitGap apart. Nothing for an empty stream.
std::vector<Piece> plan_pieces(const Bytes& stream, const Shaping& shape, bool wire_timing,
                               std::int64_t start_ns);

}  // namespace quell::uartsim
