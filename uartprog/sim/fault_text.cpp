// The text form of a fault, as the uartsim program takes it on its command line.
#include "uartprog/sim/sim_config.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace quell::uartsim {

namespace {

constexpr std::array<std::pair<FaultKind, const char*>, 10> kKinds{{
    {FaultKind::SplitReply, "split"},
    {FaultKind::LateReply, "late"},
    {FaultKind::NoiseBeforeReply, "noise-before"},
    {FaultKind::NoiseAfterReply, "noise-after"},
    {FaultKind::WrongHeader, "wrong-header"},
    {FaultKind::WrongChecksum, "wrong-checksum"},
    {FaultKind::ShortReply, "short"},
    {FaultKind::NoReply, "no-reply"},
    {FaultKind::HangUp, "hang-up"},
    {FaultKind::CorruptReadBack, "corrupt-read"},
}};

constexpr std::array<std::pair<int, const char*>, 6> kCommands{{
    {0xA7, "erase-chip"},
    {0xA8, "program"},
    {0xA9, "finish"},
    {0xAA, "read"},
    {0xAB, "erase-page"},
    {0xAF, "get-info"},
}};

// The whole text as a number in `base`, below `limit`.
bool parse_number(std::string_view text, int base, unsigned long long limit,
                  unsigned long long& value) {
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty()) return false;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc() && ptr == end && value < limit;
}

}  // namespace

const char* fault_kind_name(FaultKind kind) {
    for (const auto& [k, name] : kKinds)
        if (k == kind) return name;
    return "?";
}

std::optional<Fault> parse_fault(std::string_view text, std::string& error) {
    std::array<std::string_view, 5> fields{};
    std::size_t n = 0;
    for (;;) {
        const std::size_t colon = text.find(':');
        if (n == fields.size()) {
            error = "too many fields (KIND[:CMD[:N[:VALUE[:ADDR]]]])";
            return std::nullopt;
        }
        fields[n++] = text.substr(0, colon);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }

    Fault fault{FaultKind::NoReply};
    bool kind_found = false;
    for (const auto& [k, name] : kKinds) {
        if (fields[0] == name) {
            fault.kind = k;
            kind_found = true;
        }
    }
    if (!kind_found) {
        error = "unknown fault kind '" + std::string(fields[0]) + "'";
        return std::nullopt;
    }

    const std::string_view cmd = fields[1];
    if (!cmd.empty() && cmd != "any") {
        bool named = false;
        for (const auto& [code, name] : kCommands) {
            if (cmd == name) {
                fault.command = code;
                named = true;
            }
        }
        unsigned long long code = 0;
        if (!named) {
            if (!parse_number(cmd, 16, 0x100, code)) {
                error = "bad command '" + std::string(cmd) +
                        "' (a hexadecimal code, a command name or any)";
                return std::nullopt;
            }
            fault.command = static_cast<int>(code);
        }
    }

    unsigned long long number = 0;
    if (!fields[2].empty()) {
        if (!parse_number(fields[2], 10, 1ULL << 31, number)) {
            error = "bad occurrence '" + std::string(fields[2]) +
                    "' (a decimal count, 0 for every one)";
            return std::nullopt;
        }
        fault.occurrence = static_cast<int>(number);
    }
    if (!fields[3].empty()) {
        if (!parse_number(fields[3], 10, 1ULL << 31, number)) {
            error = "bad value '" + std::string(fields[3]) + "' (a decimal number)";
            return std::nullopt;
        }
        fault.value = static_cast<int>(number);
    }
    if (!fields[4].empty()) {
        if (!parse_number(fields[4], 16, 1ULL << 32, number)) {
            error = "bad address '" + std::string(fields[4]) + "' (hexadecimal)";
            return std::nullopt;
        }
        fault.address = static_cast<std::uint32_t>(number);
    }
    return fault;
}

}  // namespace quell::uartsim
