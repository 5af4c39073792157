#include "uartprog/sim/sim_config.h"

namespace quell::uartsim {

namespace {
// What the programmer addresses, and page-erases up to, on either part.
constexpr std::int32_t kAddressSpace = 0x10000;
}  // namespace

SimConfig sim_config_for(const Part& part) {
    SimConfig config;
    config.info_text = std::string(part.uart_default_info);
    config.flash_size = static_cast<std::uint32_t>(part.flash_size);
    config.acknowledge_out_of_range = part.flash_size < kAddressSpace;
    return config;
}

}  // namespace quell::uartsim
