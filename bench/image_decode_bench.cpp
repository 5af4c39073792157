// Loading a 64 KB image from each of the formats a build makes: the file is
// written here from a random buffer as objcopy lays it out (16 data bytes a
// record; one loadable segment), decoded many times, and each load's time
// printed beside the 10 ms a load may take.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "common/image_decode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kImageBytes = 65536;
// In milliseconds per load; the ratio printed for each format is its best time divided by this.
constexpr double kTargetMs = 10.0;

// Writes two upper-case digits per byte, high nibble first, so 0xEA becomes "EA".
void append_hex(std::string& out, const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
}

// The count field is a single byte, so data may hold at most 255 bytes.
std::string intel_hex_line(std::uint8_t type, std::uint16_t address, const Bytes& data) {
    Bytes record{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(address), type};
    record.insert(record.end(), data.begin(), data.end());
    // The checksum makes all the record's bytes add up to 0 modulo 256. The extended address
    // record is 02 00 00 04 10 00, which sums to 0x16, so its last byte is 0xEA.
    unsigned sum = 0;
    for (const std::uint8_t b : record) sum += b;
    record.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    append_hex(line, record);
    return line + "\r\n";
}

std::string s_record_line(char type, std::uint32_t address, const Bytes& data) {
    // The count covers the four address bytes, the data and the checksum, hence the 5: a 16-byte
    // record starts with 0x15.
    Bytes record{static_cast<std::uint8_t>(data.size() + 5),
                 static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                 static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    record.insert(record.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t b : record) sum += b;
    // Ones' complement here, where Intel HEX takes the two's complement; the count and address
    // bytes are in the sum, the leading 'S' and type are not.
    record.push_back(static_cast<std::uint8_t>(~sum));
    std::string line = {'S', type};
    append_hex(line, record);
    return line + "\r\n";
}

Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// At the chip's address of the flash, as a linker script for the part puts it.
Bytes intel_hex(const Bytes& image) {
    // A type 4 record gives the upper half of the address, 0x1000, so the data that follows starts
    // at 0x10000000. One is enough, since the last record's offset is 0xFFF0 and still fits in 16
    // bits.
    std::string text = intel_hex_line(4, 0, {0x10, 0x00});
    // Each step copies a full 16 bytes, so the image size must be a multiple of 16.
    for (std::uint32_t at = 0; at < image.size(); at += 16) {
        text += intel_hex_line(0, static_cast<std::uint16_t>(at),
                               Bytes(image.begin() + at, image.begin() + at + 16));
    }
    return bytes_of(text + intel_hex_line(1, 0, {}));
}

Bytes s_records(const Bytes& image) {
    std::string text = "S00600004844521B\r\n";
    for (std::uint32_t at = 0; at < image.size(); at += 16) {
        text +=
            s_record_line('3', 0x10000000 + at, Bytes(image.begin() + at, image.begin() + at + 16));
    }
    // Type 7 ends a file of type 3 records; its checksum is the complement of 05 + 10 = 0x15,
    // which is 0xEA.
    return bytes_of(text + "S70510000000EA\r\n");
}

// Little-endian, to agree with the data encoding declared in the ELF identification: 40 in two
// bytes is 28 00. The range must already exist in out, and bytes may be at most 4, the width of
// value.
void put(Bytes& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int n = 0; n < bytes; ++n)
        out[at + static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(value >> (8 * n));
}

Bytes elf(const Bytes& image) {
    // A 52-byte ELF header and one 32-byte program header; fields not set below stay zero, among
    // them the entry point and the section table.
    Bytes out(52 + 32, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), out.begin());
    put(out, 16, 2, 2);   // executable
    put(out, 18, 40, 2);  // ARM
    put(out, 20, 1, 4);
    put(out, 28, 52, 4);
    put(out, 40, 52, 2);
    put(out, 42, 32, 2);
    put(out, 44, 1, 2);
    put(out, 52, 1, 4);  // PT_LOAD
    // The segment's file offset is 52 + 32 = 84, exactly where the image is appended.
    put(out, 56, 84, 4);
    put(out, 60, 0x10000000, 4);
    put(out, 64, 0x10000000, 4);
    put(out, 68, kImageBytes, 4);
    put(out, 72, kImageBytes, 4);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

}  // namespace

int main() {
    // Keeps the loads from being optimised away.
    volatile std::size_t loaded = 0;
    Bytes image(kImageBytes);
    // A fixed seed gives the same image, and so the same three files, on every run.
    std::mt19937 rng(23);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());

    struct Format {
        const char* name;
        quell::ImageFormat format;
        Bytes file;
    };
    const Format formats[] = {
        {"Intel HEX", quell::ImageFormat::IntelHex, intel_hex(image)},
        {"Motorola S-record", quell::ImageFormat::MotorolaSRecord, s_records(image)},
        {"ELF", quell::ImageFormat::Elf, elf(image)},
    };
    std::printf("decoding a 64 KB image into QUELLARD's flash (target: under %.0f ms a load)\n",
                kTargetMs);
    for (const Format& f : formats) {
        // One untimed load checks the result first, so no time is printed for a decoder that fails
        // or returns other bytes. The comparison also requires address 0x10000000 to land at
        // offset 0 of flash.
        const auto first = quell::DecodeImage(f.format, f.file, kImageBytes);
        const auto* decoded = std::get_if<quell::DecodedImage>(&first);
        if (decoded == nullptr || decoded->flash != image) {
            // The error text is fetched only when decoding failed; a wrong image has no error to
            // show.
            std::fprintf(
                stderr, "%s: the file does not decode to its image%s%s\n", f.name,
                decoded == nullptr ? ": " : "",
                decoded == nullptr ? std::get<quell::ImageDecodeError>(first).text.c_str() : "");
            return 1;
        }
        constexpr int kRounds = 7;
        constexpr int kLoads = 50;
        double best = 1e9;
        for (int r = 0; r < kRounds; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kLoads; ++i) {
                const auto result = quell::DecodeImage(f.format, f.file, kImageBytes);
                // Throws std::bad_variant_access should a repeated load fail.
                loaded = std::get<quell::DecodedImage>(result).flash.size();
            }
            const std::chrono::duration<double, std::milli> dt =
                std::chrono::steady_clock::now() - t0;
            // Mean of the round's loads, of which the lowest is kept: a round of 10 ms counts as
            // 0.2 ms a load.
            best = std::min(best, dt.count() / kLoads);
        }
        if (loaded != kImageBytes) return 1;
        std::printf("%-18s %7zu-byte file: %.4f ms a load, ratio to the target %.4f (goal < 1)\n",
                    f.name, f.file.size(), best, best / kTargetMs);
    }
    // A missed time target shows only in the printed ratio; the exit status reports wrong decoding
    // alone.
    return 0;
}
