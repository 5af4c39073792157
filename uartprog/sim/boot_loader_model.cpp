#include "uartprog/sim/boot_loader_model.h"

#include <algorithm>

namespace quell::uartsim {

namespace {

constexpr std::uint8_t kHeader = 0x0F;
constexpr std::uint8_t kRequest = 0x01;
constexpr std::uint8_t kReply = 0x02;
constexpr std::size_t kShortFrame = 6;
constexpr std::size_t kAddressedFrame = 13;  // plus the data of a program frame
constexpr std::size_t kLongestFrame = 141;
constexpr std::size_t kInfoSize = 32;
constexpr std::uint32_t kPageSize = 2048;

constexpr std::uint8_t kEraseChip = 0xA7;
constexpr std::uint8_t kProgram = 0xA8;
constexpr std::uint8_t kFinish = 0xA9;
constexpr std::uint8_t kRead = 0xAA;
constexpr std::uint8_t kErasePage = 0xAB;
constexpr std::uint8_t kGetInfo = 0xAF;

// Reply bytes 2 to 4, which the host does not examine: the command code, a
// status (0, done) and the payload length.
constexpr std::uint8_t kStatusDone = 0x00;

std::uint32_t be32(const std::uint8_t* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) |
           (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

bool bad_length(std::size_t length) { return length < kShortFrame || length > kLongestFrame; }

}  // namespace

std::uint8_t sum8(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<std::uint8_t>(sum & 0xFFU);
}

BootLoaderModel::BootLoaderModel(const SimConfig& config)
    : info_text_(config.info_text),
      acknowledge_out_of_range_(config.acknowledge_out_of_range),
      flash_(config.flash_size, 0xFF) {}

void BootLoaderModel::receive(const std::uint8_t* bytes, std::size_t count) {
    input_.insert(input_.end(), bytes, bytes + count);
}

void BootLoaderModel::clear_input() {
    input_.clear();
    incomplete_ = false;
}

void BootLoaderModel::note_garbage() {
    if (hunt_ == Hunt::Clean) ++bad_;
    hunt_ = Hunt::InGarbage;
}

void BootLoaderModel::note_reject() {
    ++bad_;
    hunt_ = Hunt::AfterReject;
}

std::optional<Request> BootLoaderModel::next_request(bool give_up_incomplete) {
    incomplete_ = false;
    std::size_t i = 0;
    std::optional<Request> found;
    while (i < input_.size() && !found) {
        // A header byte at the very end may still become a request.
        const std::size_t skip_from = i;
        while (i < input_.size() &&
               !(input_[i] == kHeader && (i + 1 == input_.size() || input_[i + 1] == kRequest))) {
            ++i;
        }
        if (i > skip_from) note_garbage();
        if (i == input_.size()) break;

        const std::size_t have = input_.size() - i;
        if (have < 3 || have < input_[i + 2]) {
            // Too short a length is known to be wrong as soon as it is in.
            if (have < 3 || !bad_length(input_[i + 2])) {
                if (!give_up_incomplete) {
                    incomplete_ = true;
                    break;
                }
                note_reject();  // given up: its bytes stopped coming
                ++i;
                continue;
            }
        }
        const std::size_t length = input_[i + 2];
        if (bad_length(length) || sum8(&input_[i], length - 1) != input_[i + length - 1]) {
            note_reject();
            ++i;
            continue;
        }
        hunt_ = Hunt::Clean;
        const std::uint8_t* frame = &input_[i];
        Request request;
        request.length = length;
        ReceivedCommand& cmd = request.command;
        cmd.code = frame[3];
        cmd.selector = frame[4];
        if (length >= kAddressedFrame) {
            cmd.count = frame[5];
            cmd.address = be32(frame + 8);
            cmd.data.assign(frame + 12, frame + length - 1);
        }
        commands_.push_back(cmd);
        found = std::move(request);
        i += length;
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(i));
    return found;
}

std::optional<Bytes> BootLoaderModel::execute(const Request& request) {
    const ReceivedCommand& cmd = request.command;
    const std::size_t length = request.length;
    const std::uint64_t flash_size = flash_.size();
    const std::uint64_t address = cmd.address;
    const auto count = static_cast<std::uint64_t>(cmd.count);
    const bool short_frame = length == kShortFrame;
    Bytes payload;
    bool served = true;
    switch (cmd.code) {
        case kEraseChip:
            served = short_frame;
            if (served) std::fill(flash_.begin(), flash_.end(), 0xFF);
            break;
        case kFinish:
            served = short_frame;
            if (served) ++finishes_;
            break;
        case kGetInfo:
            served = short_frame;
            payload.assign(kInfoSize, 0x00);
            std::copy_n(info_text_.begin(), std::min(info_text_.size(), kInfoSize),
                        payload.begin());
            break;
        case kProgram:
            served = length == kAddressedFrame + count;
            if (!served) break;
            if (address + count > flash_size) {
                served = acknowledge_out_of_range_;
                break;
            }
            // Programming can only clear bits: each byte ends up as the AND of
            // what was there and what was sent, as on the real flash.
            for (std::size_t k = 0; k < count; ++k) flash_[address + k] &= cmd.data[k];
            break;
        case kRead:
            served = length == kAddressedFrame &&
                     (address + count <= flash_size || acknowledge_out_of_range_);
            if (!served) break;
            payload.assign(count, 0xFF);
            for (std::size_t k = 0; k < count; ++k) {
                if (address + k < flash_size) payload[k] = flash_[address + k];
            }
            break;
        case kErasePage: {
            served = length == kAddressedFrame;
            if (!served) break;
            if (address >= flash_size) {
                served = acknowledge_out_of_range_;
                break;
            }
            const std::uint64_t first = address / kPageSize * kPageSize;
            const std::uint64_t end = std::min<std::uint64_t>(first + kPageSize, flash_size);
            std::fill(flash_.begin() + static_cast<std::ptrdiff_t>(first),
                      flash_.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
            break;
        }
        default:
            served = false;
    }
    if (!served) {
        ++unserved_;
        return std::nullopt;
    }
    Bytes reply;
    reply.reserve(payload.size() + 6);
    reply.push_back(kHeader);
    reply.push_back(kReply);
    reply.push_back(cmd.code);
    reply.push_back(kStatusDone);
    reply.push_back(static_cast<std::uint8_t>(payload.size() & 0xFFU));
    reply.insert(reply.end(), payload.begin(), payload.end());
    reply.push_back(sum8(reply.data(), reply.size()));
    return reply;
}

void BootLoaderModel::set_flash(std::uint32_t address, const Bytes& bytes) {
    if (address >= flash_.size()) return;
    const std::size_t count = std::min(bytes.size(), flash_.size() - address);
    std::copy_n(bytes.begin(), count, flash_.begin() + static_cast<std::ptrdiff_t>(address));
}

}  // namespace quell::uartsim
