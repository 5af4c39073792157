// SHA-256 (FIPS 180-4), for the records a production line keeps: a file's
// digest that anyone can check with sha256sum. Incremental, so a file is
// hashed as it is read rather than held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quell {

class Sha256 {
public:
    Sha256();
    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything given so far; the object then starts afresh.
    std::array<std::uint8_t, 32> finish();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> block_{};
    std::size_t used_ = 0;      // bytes waiting in block_
    std::uint64_t length_ = 0;  // bytes given in all
};

// 64 lower-case hexadecimal digits, as sha256sum prints them.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string hex_of(std::span<const std::uint8_t> digest);

}  // namespace quell
