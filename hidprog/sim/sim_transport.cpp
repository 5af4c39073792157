#include "hidprog/sim/sim_transport.h"

#include <algorithm>
#include <utility>

namespace quell::hidsim {

using hid::HidHandle;
using hid::INVALID_HANDLE_VALUE;

SimulatedHidTransport::SimulatedHidTransport(const SimConfig& config, quell::Clock& clock)
    : SimulatedHidTransport(std::make_shared<SimMachine>(config, clock)) {}

SimulatedHidTransport::SimulatedHidTransport(std::shared_ptr<SimMachine> machine)
    : machine_(std::move(machine)), client_(machine_->add_client()) {}

SimulatedHidTransport::~SimulatedHidTransport() {
    for (const HidHandle handle : opened_) machine_->close(client_, handle);
}

bool SimulatedHidTransport::enumerate(std::vector<hid::HidInterface>& interfaces) {
    return machine_->enumerate(client_, interfaces);
}

HidHandle SimulatedHidTransport::open(const hid::HidInterface& interface) {
    const HidHandle handle = machine_->open(client_, interface, failure_);
    if (handle != INVALID_HANDLE_VALUE) opened_.push_back(handle);
    return handle;
}

void SimulatedHidTransport::close(HidHandle handle) {
    const auto it = std::find(opened_.begin(), opened_.end(), handle);
    if (it == opened_.end()) return;
    opened_.erase(it);
    machine_->close(client_, handle);
}

bool SimulatedHidTransport::get_attributes(HidHandle handle, hid::HidAttributes& attributes) {
    return machine_->get_attributes(client_, handle, attributes, failure_);
}

bool SimulatedHidTransport::get_caps(HidHandle handle, hid::HidCaps& caps) {
    return machine_->get_caps(client_, handle, caps, failure_);
}

bool SimulatedHidTransport::get_indexed_string(HidHandle handle, int index, std::u16string& text) {
    return machine_->get_indexed_string(client_, handle, index, text, failure_);
}

bool SimulatedHidTransport::set_feature(HidHandle handle, const std::uint8_t* report,
                                        std::size_t length) {
    return machine_->set_feature(client_, handle, report, length, failure_);
}

bool SimulatedHidTransport::get_feature(HidHandle handle, std::uint8_t* report,
                                        std::size_t length) {
    return machine_->get_feature(client_, handle, report, length, failure_);
}

}  // namespace quell::hidsim
