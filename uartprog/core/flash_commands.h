// What the commands beside the burn (read, verify, erase, erase-pages,
// blank-check) ask for and what they report: ranges of the flash, the
// read requests that cover them, the first byte found wrong, and the
// outcome of each command, typed, for a front end to turn into its texts
// and statuses. The operations themselves are UartProgrammer's (burn.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quell::uart {

enum class ActionResult;  // burn.h

// The boot loader's page erase clears this much around its address.
inline constexpr std::uint32_t kFlashPageBytes = 0x800;

struct FlashRange {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint32_t end() const { return address + length; }
    bool operator==(const FlashRange&) const = default;
};

// A range as a command line gives it: either half may be left to the chip's
// start address (the address) and the end of the part's flash (the length).
struct RangeRequest {
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> length;
};

// The range a request means once the start address is known; nothing when
// it is empty or runs past `flash_size`.
std::optional<FlashRange> resolve_range(const RangeRequest& request, std::uint32_t start_addr,
                                        std::uint32_t flash_size);

// One read request: whole words only, so that a range that ends at the end
// of flash never has the chip read past it for the padding of the count.
struct ReadRequest {
    std::uint32_t address;
    int count;
    bool operator==(const ReadRequest&) const = default;
};

// The requests that read `range`: from its address rounded down to a word,
// 128 bytes each, the last one shorter, up to its end rounded up to a word.
std::vector<ReadRequest> plan_reads(FlashRange range);

// The addresses erase_pages sends: each page's start from range.address on,
// up to the page that holds the range's last byte.
std::vector<std::uint32_t> plan_pages(FlashRange range);

// A byte of the flash that is not what it should be.
struct ByteDifference {
    std::uint32_t address = 0;
    std::uint8_t expected = 0;
    std::uint8_t got = 0;
    bool operator==(const ByteDifference&) const = default;
};

// The first byte of `got`, read from the flash at `address`, that differs
// from `expected` laid at `expected_address`; bytes of `got` outside
// `expected` are not looked at.
std::optional<ByteDifference> first_difference(std::span<const std::uint8_t> expected,
                                               std::uint32_t expected_address,
                                               std::uint32_t address,
                                               std::span<const std::uint8_t> got);

// The first byte of `got`, read from `address`, that is not 0xFF.
std::optional<ByteDifference> first_not_blank(std::uint32_t address,
                                              std::span<const std::uint8_t> got);

// How one of these commands ended.
struct CommandOutcome {
    ActionResult result{};
    // The range worked on, once the start address was known.
    std::optional<FlashRange> range;
    // Bytes read (read), compared (verify, blank-check) or erased, as the
    // chip acknowledged them.
    std::uint32_t bytes_done = 0;
    // read: the range's bytes; empty unless the result is Completed, so
    // that a failed read never passes for the flash.
    std::vector<std::uint8_t> bytes;
    // verify: the first byte that differs; blank-check: the first that is
    // not 0xFF (expected 0xFF).
    std::optional<ByteDifference> difference;
};

}  // namespace quell::uart
