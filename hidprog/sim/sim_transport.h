// The simulated machine behind the transport interface, in process. A
// transport either owns its machine (the programs' --simulate, the unit
// tests) or is one client of a machine shared with others, one per session
// of a production line; either way the transport itself, like the platform's,
// serves one thread, and the machine behind it serves them all. Time
// (appear-after, the modelled report time) comes from the machine's clock: a
// VirtualClock in unit tests of one session, the real one in programs. A boot
// loader that took the exit command or vanished has left the bus: it is no
// longer listed and every call on its handles fails, close excepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "hidprog/core/transport.h"
#include "hidprog/sim/boot_loader_model.h"
#include "hidprog/sim/fault_shaping.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_devices.h"
#include "hidprog/sim/sim_machine.h"

namespace quell::hidsim {

class SimulatedHidTransport final : public hid::HidTransport {
public:
    // A machine of its own. Time starts at the clock's present reading.
    // Throws std::invalid_argument for a flash size the model cannot have.
    SimulatedHidTransport(const SimConfig& config, quell::Clock& clock);
    // One more client of a shared machine.
    explicit SimulatedHidTransport(std::shared_ptr<SimMachine> machine);
    // Closes what this client left open, as a process's exit closes its
    // descriptors, so a shared machine never keeps a dead client's handles.
    ~SimulatedHidTransport() override;
    SimulatedHidTransport(const SimulatedHidTransport&) = delete;
    SimulatedHidTransport& operator=(const SimulatedHidTransport&) = delete;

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

    // For tests: the machine, and what this client did on it.
    SimMachine& machine() { return *machine_; }
    const SimMachine& machine() const { return *machine_; }
    int client() const { return client_; }
    std::size_t boot_loader_count() const { return machine_->boot_loader_count(); }
    BootLoaderModel& boot_loader(std::size_t index = 0) { return machine_->boot_loader(index); }
    const BootLoaderModel& boot_loader(std::size_t index = 0) const {
        return machine_->boot_loader(index);
    }
    const FaultShaper& fault_shaper(std::size_t index = 0) const {
        return machine_->fault_shaper(index);
    }
    const std::vector<SimDevice>& devices() const { return machine_->devices(); }
    int open_handle_count() const { return machine_->open_handle_count(client_); }
    int opens_made() const { return machine_->opens_made(client_); }
    std::vector<SimCall> calls() const { return machine_->calls(client_); }

private:
    std::shared_ptr<SimMachine> machine_;
    int client_;
    std::vector<hid::HidHandle> opened_;
    hid::HidFailure failure_;
};

}  // namespace quell::hidsim
