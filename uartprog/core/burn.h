// The programmer's three actions (Uart Burn, get_info, SYNC) and what they
// share: the loaded image and the start address from the last burn.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/part.h"
#include "uartprog/core/com_link.h"
#include "uartprog/core/flash_commands.h"
#include "uartprog/core/image.h"
#include "uartprog/core/sinks.h"

namespace quell::uart {

// How an action ended, for front ends that need more than the log.
enum class ActionResult {
    Completed,       // a burn that reached "Total elapsed time"; info shown
    PortNotOpened,   // 20 attempts failed; message box shown
    InfoFailed,      // get-information command failed
    InfoUnparsable,  // information text without two words and a number
    CommandFailed,   // an erase, program or read command failed (ABORT)
    VerifyMismatch,  // read-back differed (END without finish); a byte not blank
    // The commands beside the burn (flash_commands.h), refused once the start
    // address is known, before any flash command is sent:
    RangeOutsideFlash,  // the range asked for runs past the part's flash
    ImageOutsideFlash,  // the image laid at the start address runs past it
    // A decoded image with data below the start address the information
    // text gave (ABORT before the erase: nothing was changed)
    ImageBelowStart,
};

const char* to_string(ActionResult result);

struct Chunk {
    int offset;
    int length;
};

// Image offsets from 8 to n in chunks of at most 32 that end on multiples
// of 32; the 8-byte head is left for last.
std::vector<Chunk> plan_chunks(int n);

// Flash addresses of the pages erased from start_addr to the end of flash.
std::vector<std::uint32_t> plan_page_erase(std::int32_t start_addr);

class UartProgrammer {
public:
    UartProgrammer(const Part& part, ComLink& link, Sinks sinks);

    bool load_image(const char* path);
    // An image loaded by another programmer, as if this one had loaded it:
    // a production line reads the file once and burns that one image into
    // every board, each through its own programmer.
    void use_image(const Image& image) { image_ = image; }

    ActionResult bt_uart_burnClick(const std::string& port_name);
    ActionResult bt_get_infoClick(const std::string& port_name);
    ActionResult bt_syncClick(const std::string& port_name);

    // The commands beside the burn (flash_commands.cpp). Each opens the port,
    // asks for the information text as the burn does (its start address
    // is where a range without an address begins), logs its stages and
    // closes the port as the burn does.
    // Reads `request`, or from the start address to the end of the part's
    // flash; the bytes are whole only when the result is Completed.
    CommandOutcome read_flash(const std::string& port_name, const RangeRequest& request);
    // Reads the loaded image's length from the start address and compares; a
    // decoded image (HEX, S-record, ELF) at its own flash addresses.
    CommandOutcome verify_flash(const std::string& port_name);
    // `expected` laid at `address` (the start address when not given),
    // compared with the flash: the one compare verify_flash makes, for any
    // view of an image (a raw file laid at the start address, or a decoded
    // image's bytes at their own flash address).
    CommandOutcome verify_flash(const std::string& port_name,
                                std::span<const std::uint8_t> expected,
                                std::optional<std::uint32_t> address = std::nullopt);
    // The chip erase.
    CommandOutcome erase_chip(const std::string& port_name);
    // The pages covering `range` (its address on a page's start).
    CommandOutcome erase_pages(const std::string& port_name, FlashRange range);
    // Reads as read_flash does; the first byte that is not 0xFF ends it.
    CommandOutcome blank_check(const std::string& port_name, const RangeRequest& request);

    bool open_selected_port(const std::string& port_name);
    void end_action();
    // 0 and start_addr set, or 1 and start_addr unchanged.
    int parse_info(const char* text);

    const Image& image() const { return image_; }
    std::int32_t start_addr() const { return start_addr_; }
    const Part& part() const { return part_; }
    // Set when the last action ended on a failed exchange (a failed finish
    // command, not looked at, is not one); empty otherwise.
    const std::optional<FailedExchange>& failed_exchange() const { return failed_; }

private:
    ActionResult show_info(std::uint8_t* info);
    friend class CommandRun;

    Part part_;
    ComLink& link_;
    Sinks sinks_;
    Image image_;
    std::int32_t start_addr_ = 0;
    std::optional<FailedExchange> failed_;
};

}  // namespace quell::uart
