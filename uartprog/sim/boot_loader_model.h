// The simulated serial boot loader as a pure device model: request bytes
// in, requests out, replies for them, and the flash they change. No thread,
// no file descriptor, no clock and no faults: the fault shaping sits beside
// it, and an adapter (the pseudo-terminal or the in-process link) moves the
// bytes and keeps the time. Not thread-safe; an adapter that shares it
// between threads locks around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uartprog/sim/sim_config.h"

namespace quell::uartsim {

using Bytes = std::vector<std::uint8_t>;

// A well-formed request taken off the model's input.
struct Request {
    ReceivedCommand command;
    std::size_t length = 0;  // of the whole frame, header to checksum
};

class BootLoaderModel {
public:
    // Reads the information text, the flash size and whether requests beyond
    // the flash are acknowledged; the flash starts erased (0xFF).
    explicit BootLoaderModel(const SimConfig& config);

    // Bytes from the line, behind those not yet taken.
    void receive(const std::uint8_t* bytes, std::size_t count);

    // The next well-formed request at the front of the input, hunting for a
    // header over anything that is not one. Each stretch of unusable input
    // counts once as a bad request: a run of bytes that start no header, or a
    // header whose length or checksum is wrong (the bytes skipped after it
    // belong to it). An incomplete request at the front ends the hunt
    // (nothing, and incomplete() is true) unless give_up_incomplete is set:
    // then it is dropped as bad and the hunt goes on from its second byte.
    // Every request returned is recorded in commands().
    std::optional<Request> next_request(bool give_up_incomplete);
    // The input ends in the start of a request that is still missing bytes.
    bool incomplete() const { return incomplete_; }
    // Bytes received and not yet taken (an incomplete request, or a header
    // byte that may start one).
    std::size_t pending() const { return input_.size(); }
    // Forgets the input: the line went dead.
    void clear_input();

    // Carries the request out: its reply, checksum set, or nothing for a
    // request that cannot be served (counted in unserved_requests()).
    std::optional<Bytes> execute(const Request& request);

    const Bytes& flash() const { return flash_; }
    // Writes bytes into the flash as they are, clipped at its end.
    void set_flash(std::uint32_t address, const Bytes& bytes);
    void set_info_text(std::string text) { info_text_ = std::move(text); }

    const std::vector<ReceivedCommand>& commands() const { return commands_; }
    int bad_requests() const { return bad_; }
    int unserved_requests() const { return unserved_; }
    int finish_count() const { return finishes_; }

private:
    enum class Hunt { Clean, AfterReject, InGarbage };
    void note_garbage();
    void note_reject();

    std::string info_text_;
    bool acknowledge_out_of_range_;
    Bytes flash_;

    Bytes input_;
    Hunt hunt_ = Hunt::Clean;
    bool incomplete_ = false;

    std::vector<ReceivedCommand> commands_;
    int bad_ = 0;
    int unserved_ = 0;
    int finishes_ = 0;
};

// The low 8 bits of the sum of the bytes: every frame's checksum.
std::uint8_t sum8(const std::uint8_t* bytes, std::size_t count);

}  // namespace quell::uartsim
