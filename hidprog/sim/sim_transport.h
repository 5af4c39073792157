// The simulated machine behind the transport interface, in process: the
// decoys and boot loaders of a SimConfig, each boot loader a
// BootLoaderModel behind its own fault shaping. Time (appear-after, the
// modelled report time) comes from the clock it is given: a VirtualClock in
// unit tests, the real one in programs. A boot loader that took the exit
// command or vanished has left the bus: it is no longer listed and every
// call on its handles fails, close excepted. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hidprog/core/clock.h"
#include "hidprog/core/transport.h"
#include "hidprog/sim/boot_loader_model.h"
#include "hidprog/sim/fault_shaping.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_devices.h"

namespace quell::hidsim {

// One call the host made, as the adapter saw it.
struct SimCall {
    std::int64_t at_ms = 0;  // the clock's time when the call began
    std::string call;        // "enumerate", "open", "close", "set feature", ...
    std::string device;      // the device's name; empty where none applies
    bool ok = false;
    // set feature: the bytes the host sent; get feature: the bytes returned.
    std::vector<std::uint8_t> report;
};

class SimulatedHidTransport final : public hid::HidTransport {
public:
    // Time starts at the clock's present reading. Throws
    // std::invalid_argument for a flash size the model cannot have.
    SimulatedHidTransport(const SimConfig& config, hid::Clock& clock);

    bool enumerate(std::vector<hid::HidInterface>& interfaces) override;
    hid::HidHandle open(const hid::HidInterface& interface) override;
    void close(hid::HidHandle handle) override;
    bool get_attributes(hid::HidHandle handle, hid::HidAttributes& attributes) override;
    bool get_caps(hid::HidHandle handle, hid::HidCaps& caps) override;
    bool get_indexed_string(hid::HidHandle handle, int index, std::u16string& text) override;
    bool set_feature(hid::HidHandle handle, const std::uint8_t* report,
                     std::size_t length) override;
    bool get_feature(hid::HidHandle handle, std::uint8_t* report, std::size_t length) override;
    const hid::HidFailure& last_failure() const override { return failure_; }

    // For tests.
    std::size_t boot_loader_count() const { return models_.size(); }
    BootLoaderModel& boot_loader(std::size_t index = 0) { return models_.at(index); }
    const BootLoaderModel& boot_loader(std::size_t index = 0) const { return models_.at(index); }
    const FaultShaper& fault_shaper() const { return shaper_; }
    const std::vector<SimDevice>& devices() const { return devices_; }
    int open_handle_count() const { return static_cast<int>(handles_.size()); }
    int opens_made() const { return opens_made_; }
    const std::vector<SimCall>& calls() const { return calls_; }

private:
    bool listed(const SimDevice& device) const;
    bool gone(const SimDevice& device) const;
    // The open device behind `handle`, or null with the failure filled.
    const SimDevice* device_for(hid::HidHandle handle, const char* call);
    bool fail(const char* call, const std::string& device, int error_number, std::string detail);
    SimCall& log(const char* call, const std::string& device);

    hid::Clock& clock_;
    std::int64_t start_ms_;
    std::int64_t report_time_ms_;
    std::vector<SimDevice> devices_;
    std::vector<BootLoaderModel> models_;
    FaultShaper shaper_;                             // the first boot loader's
    std::map<hid::HidHandle, std::size_t> handles_;  // to an index of devices_
    hid::HidHandle next_handle_ = 0x100;
    int opens_made_ = 0;
    std::vector<SimCall> calls_;
    hid::HidFailure failure_;
};

}  // namespace quell::hidsim
