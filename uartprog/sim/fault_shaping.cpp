#include "uartprog/sim/fault_shaping.h"

#include <algorithm>
#include <array>

namespace quell::uartsim {

namespace {

constexpr std::uint8_t kRequest = 0x01;
constexpr std::uint8_t kRead = 0xAA;
constexpr std::size_t kAddressedFrame = 13;
constexpr std::size_t kPayloadOffset = 5;

// On the wire every byte takes 10 bits (start, 8 data, stop) at 115200 baud.
constexpr std::int64_t kBitsPerByte = 10;
constexpr std::int64_t kBaud = 115200;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

bool read_covers(const Request& request, std::uint32_t address) {
    const ReceivedCommand& cmd = request.command;
    return cmd.code == kRead && request.length == kAddressedFrame && address >= cmd.address &&
           static_cast<std::uint64_t>(address) <
               static_cast<std::uint64_t>(cmd.address) + static_cast<std::uint64_t>(cmd.count);
}

}  // namespace

FaultShaper::FaultShaper(std::vector<Fault> faults) { set_faults(std::move(faults)); }

void FaultShaper::set_faults(std::vector<Fault> faults) {
    faults_ = std::move(faults);
    seen_.assign(faults_.size(), 0);
}

Shaping FaultShaper::match(const Request& request) {
    Shaping shape;
    for (std::size_t n = 0; n < faults_.size(); ++n) {
        const Fault& f = faults_[n];
        if (f.command != -1 && f.command != request.command.code) continue;
        if (f.kind == FaultKind::CorruptReadBack && !read_covers(request, f.address)) continue;
        ++seen_[n];
        if (f.occurrence != 0 && seen_[n] != f.occurrence) continue;
        const auto value = static_cast<std::size_t>(std::max(f.value, 0));
        const std::size_t at_least_one = std::max<std::size_t>(value, 1);
        switch (f.kind) {
            case FaultKind::SplitReply:
                shape.split_piece = at_least_one;
                break;
            case FaultKind::LateReply:
                shape.late_ns += static_cast<std::int64_t>(value) * 1000;
                break;
            case FaultKind::NoiseBeforeReply:
                shape.noise_before += at_least_one;
                break;
            case FaultKind::NoiseAfterReply:
                shape.noise_after += at_least_one;
                break;
            case FaultKind::WrongHeader:
                shape.wrong_header = true;
                break;
            case FaultKind::WrongChecksum:
                shape.wrong_checksum = true;
                break;
            case FaultKind::ShortReply:
                shape.short_by += at_least_one;
                break;
            case FaultKind::NoReply:
                shape.no_reply = true;
                break;
            case FaultKind::HangUp:
                shape.hang_up = true;
                break;
            case FaultKind::CorruptReadBack:
                shape.corrupt.push_back(f.address);
                break;
        }
    }
    return shape;
}

Bytes noise(std::size_t count) {
    static constexpr std::array<std::uint8_t, 8> kPattern{0x55, 0xAA, 0x00, 0xFF,
                                                          0x3C, 0xC3, 0x81, 0x7E};
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = kPattern[i % kPattern.size()];
    return bytes;
}

Bytes shape_reply(Bytes reply, const Shaping& shape, const ReceivedCommand& command) {
    if (reply.empty()) return reply;
    if (!shape.corrupt.empty()) {
        for (const std::uint32_t address : shape.corrupt) {
            // A fault only matches a read that covers its address.
            const std::size_t at = kPayloadOffset + (address - command.address);
            if (at + 1 < reply.size()) reply[at] = static_cast<std::uint8_t>(~reply[at]);
        }
        // Only the verify can tell: the reply itself is well formed.
        reply.back() = sum8(reply.data(), reply.size() - 1);
    }
    if (shape.wrong_header && reply.size() > 1) {
        reply[1] = kRequest;
        reply.back() = sum8(reply.data(), reply.size() - 1);
    }
    if (shape.wrong_checksum) reply.back() = static_cast<std::uint8_t>(reply.back() + 1);
    reply.resize(reply.size() - std::min(shape.short_by, reply.size()));

    Bytes stream = noise(shape.noise_before);
    stream.insert(stream.end(), reply.begin(), reply.end());
    const Bytes after = noise(shape.noise_after);
    stream.insert(stream.end(), after.begin(), after.end());
    return stream;
}

std::int64_t wire_ns(std::size_t bytes) {
    const std::int64_t bits = static_cast<std::int64_t>(bytes) * kBitsPerByte;
    return (bits * kNsPerSecond + kBaud - 1) / kBaud;
}

std::vector<Piece> plan_pieces(const Bytes& stream, const Shaping& shape, bool wire_timing,
                               std::int64_t start_ns) {
    std::vector<Piece> pieces;
    const std::int64_t base = start_ns + shape.late_ns;
    std::size_t piece = stream.size();
    if (shape.split_piece != 0) {
        piece = shape.split_piece;
    } else if (wire_timing) {
        piece = kWirePiece;
    }
    const std::int64_t gap_ns = std::chrono::nanoseconds(kSplitGap).count();
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t end = std::min(at + piece, stream.size());
        Piece p;
        p.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
        p.due_ns = wire_timing ? base + wire_ns(end) : base;
        if (shape.split_piece != 0 && !pieces.empty()) {
            p.due_ns = std::max(p.due_ns, pieces.back().due_ns + gap_ns);
        }
        pieces.push_back(std::move(p));
    }
    return pieces;
}

}  // namespace quell::uartsim
