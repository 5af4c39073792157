// The text form of the simulator's switches, as --sim-fault takes them.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "hidprog/sim/sim_config.h"

namespace quell::hidsim {

namespace {

constexpr std::array<std::pair<std::string_view, Decoy>, 5> kDecoys{{
    {"wrong-caps", Decoy::WrongCaps},
    {"usb-isp-lower", Decoy::LowerCaseString},
    {"usb-isp2", Decoy::LongerString},
    {"feature-267", Decoy::FeatureLength267},
    {"caps-fails", Decoy::CapsQueryFails},
}};

constexpr std::string_view kUsage =
    "  absent                 no boot loader (decoys are still listed)\n"
    "  appear-after:TIME      the boot loader appears TIME after the start (5000, 5000ms, 5s)\n"
    "  send-fails[:N]         the N-th send fails once; without N every send fails\n"
    "  fetch-fails[:N]        the N-th fetch fails once; without N every fetch fails\n"
    "  corrupt-read:ADDR      the read-back of flash address ADDR (hexadecimal) is inverted\n"
    "  vanish-after:K         the boot loader is gone after the K-th report it received\n"
    "  exit-fails             the exit command fails\n"
    "  report-time:MS         every feature report takes MS milliseconds\n"
    "  decoy:KIND             an interface listed before the boot loader; KIND one of\n"
    "                         wrong-caps, usb-isp-lower, usb-isp2, feature-267, caps-fails\n"
    "  second                 a second matching boot loader after the first\n";

// The whole text as a decimal number no larger than `limit`.
std::optional<std::int64_t> decimal(std::string_view text, std::int64_t limit) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || ec != std::errc() || ptr != end || value < 0 || value > limit)
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> hexadecimal(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// "5000", "5000ms" or "5s", in milliseconds.
std::optional<std::int64_t> duration_ms(std::string_view text) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (text.ends_with("ms")) return decimal(text.substr(0, text.size() - 2), kMax);
    if (text.ends_with("s")) {
        const auto seconds = decimal(text.substr(0, text.size() - 1), kMax / 1000);
        if (!seconds) return std::nullopt;
        return *seconds * 1000;
    }
    return decimal(text, kMax);
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

std::string_view fault_text_usage() { return kUsage; }

bool apply_fault_text(std::string_view text, SimConfig& config, std::string& error) {
    const std::size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const bool has_value = colon != std::string_view::npos;
    const std::string_view value = has_value ? text.substr(colon + 1) : std::string_view{};
    if (value.find(':') != std::string_view::npos) {
        error = quoted(text) + ": " + std::string(kind) + " takes at most one value";
        return false;
    }
    const auto no_value = [&] {
        if (has_value) error = quoted(text) + ": " + std::string(kind) + " takes no value";
        return !has_value;
    };
    const auto need_value = [&](const char* what) {
        if (!has_value || value.empty())
            error = quoted(text) + ": " + std::string(kind) + " needs " + what;
        return has_value && !value.empty();
    };
    const auto add = [&](FaultKind fault_kind, int occurrence, std::int64_t number,
                         std::uint32_t address) {
        config.faults.push_back({fault_kind, occurrence, number, address});
        return true;
    };
    constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

    if (kind == "absent") return no_value() && add(FaultKind::Absent, 0, 0, 0);
    if (kind == "exit-fails") return no_value() && add(FaultKind::ExitFails, 0, 0, 0);
    if (kind == "second") {
        if (!no_value()) return false;
        if (config.boot_loaders < 2) config.boot_loaders = 2;
        return true;
    }
    if (kind == "send-fails" || kind == "fetch-fails") {
        const FaultKind fault_kind =
            kind == "send-fails" ? FaultKind::SendFails : FaultKind::FetchFails;
        if (!has_value) return add(fault_kind, 0, 0, 0);
        const auto n = decimal(value, kIntMax);
        if (!n) {
            error = quoted(text) + ": " + quoted(value) +
                    " is not a count (the N-th call fails, 0 or none for every call)";
            return false;
        }
        return add(fault_kind, static_cast<int>(*n), 0, 0);
    }
    if (kind == "vanish-after") {
        if (!need_value("the count of reports before the device is gone (vanish-after:3)"))
            return false;
        const auto k = decimal(value, kIntMax);
        if (!k || *k < 1) {
            error = quoted(text) + ": " + quoted(value) + " is not a count of 1 or more";
            return false;
        }
        return add(FaultKind::VanishAfter, static_cast<int>(*k), 0, 0);
    }
    if (kind == "appear-after") {
        if (!need_value("a time (appear-after:5000, 5000ms or 5s)")) return false;
        const auto ms = duration_ms(value);
        if (!ms) {
            error = quoted(text) + ": " + quoted(value) +
                    " is not a time (milliseconds, or a number with ms or s)";
            return false;
        }
        return add(FaultKind::AppearAfter, 0, *ms, 0);
    }
    if (kind == "corrupt-read") {
        if (!need_value("a flash address in hexadecimal (corrupt-read:1234)")) return false;
        const auto address = hexadecimal(value);
        if (!address) {
            error = quoted(text) + ": " + quoted(value) + " is not a hexadecimal address";
            return false;
        }
        if (*address >= config.flash_size) {
            error = quoted(text) + ": address " + quoted(value) + " is beyond the flash of " +
                    std::to_string(config.flash_size) + " bytes";
            return false;
        }
        return add(FaultKind::CorruptReadBack, 0, 0, *address);
    }
    if (kind == "report-time") {
        if (!need_value("a time in milliseconds (report-time:1)")) return false;
        const auto ms = decimal(value, std::numeric_limits<std::int64_t>::max());
        if (!ms) {
            error = quoted(text) + ": " + quoted(value) + " is not a number of milliseconds";
            return false;
        }
        config.report_time_ms = *ms;
        return true;
    }
    if (kind == "decoy") {
        for (const auto& [name, decoy] : kDecoys) {
            if (has_value && value == name) {
                config.decoys.push_back(decoy);
                return true;
            }
        }
        error = quoted(text) +
                ": the decoy is one of wrong-caps, usb-isp-lower, usb-isp2, feature-267, "
                "caps-fails";
        return false;
    }
    error = quoted(text) +
            ": unknown simulator switch (absent, appear-after, send-fails, fetch-fails, "
            "corrupt-read, vanish-after, exit-fails, report-time, decoy, second)";
    return false;
}

std::vector<Fault> faults_of(const SimConfig& config, std::size_t index) {
    std::vector<Fault> faults;
    if (index == 0) faults = config.faults;
    if (index < config.board_faults.size())
        faults.insert(faults.end(), config.board_faults[index].begin(),
                      config.board_faults[index].end());
    return faults;
}

bool apply_board_fault_text(std::string_view text, SimConfig& config, std::string& error) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) {
        error = quoted(text) + ": give the board and its fault as K:FAULT (2:vanish-after:40)";
        return false;
    }
    const std::string_view board_text = text.substr(0, colon);
    const std::string_view spec = text.substr(colon + 1);
    const auto board = decimal(board_text, std::numeric_limits<int>::max());
    if (!board || *board < 1 || *board > config.boot_loaders) {
        error = quoted(text) + ": " + quoted(board_text) + " is not a board from 1 to " +
                std::to_string(config.boot_loaders);
        return false;
    }
    // The switch alone, on an empty machine of the same flash: whatever it
    // sets besides faults would shape every board, not this one.
    SimConfig alone;
    alone.flash_size = config.flash_size;
    std::string why;
    if (!apply_fault_text(spec, alone, why)) {
        error = quoted(text) + ": " + why;
        return false;
    }
    if (!alone.decoys.empty() || alone.boot_loaders != 1 ||
        alone.report_time_ms != SimConfig{}.report_time_ms) {
        error = quoted(text) + ": " + quoted(spec) +
                " shapes the whole machine, not one board; give it with --sim-fault";
        return false;
    }
    const auto index = static_cast<std::size_t>(*board - 1);
    if (config.board_faults.size() <= index) config.board_faults.resize(index + 1);
    config.board_faults[index].insert(config.board_faults[index].end(), alone.faults.begin(),
                                      alone.faults.end());
    return true;
}

}  // namespace quell::hidsim
