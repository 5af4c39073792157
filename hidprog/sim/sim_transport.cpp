#include "hidprog/sim/sim_transport.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include "hidprog/core/report_descriptor.h"

namespace quell::hidsim {

using hid::HidHandle;
using hid::INVALID_HANDLE_VALUE;

SimulatedHidTransport::SimulatedHidTransport(const SimConfig& config, hid::Clock& clock)
    : clock_(clock),
      start_ms_(clock.now_ms()),
      report_time_ms_(config.report_time_ms),
      devices_(sim_devices(config)),
      shaper_(config.faults) {
    for (int i = 0; i < config.boot_loaders; ++i) models_.emplace_back(config.flash_size);
}

bool SimulatedHidTransport::gone(const SimDevice& device) const {
    if (device.boot_loader < 0) return false;
    // A boot loader that was told to exit has left the bus, as the chip
    // does when it starts its firmware.
    if (models_[static_cast<std::size_t>(device.boot_loader)].exited()) return true;
    return device.boot_loader == 0 && shaper_.vanished();
}

bool SimulatedHidTransport::listed(const SimDevice& device) const {
    if (gone(device)) return false;
    if (device.boot_loader != 0) return true;
    return shaper_.present(clock_.now_ms() - start_ms_);
}

SimCall& SimulatedHidTransport::log(const char* call, const std::string& device) {
    SimCall entry;
    entry.at_ms = clock_.now_ms();
    entry.call = call;
    entry.device = device;
    calls_.push_back(std::move(entry));
    return calls_.back();
}

bool SimulatedHidTransport::fail(const char* call, const std::string& device, int error_number,
                                 std::string detail) {
    failure_.call = call;
    failure_.error_number = error_number;
    failure_.detail = device.empty() ? std::move(detail) : device + ": " + detail;
    return false;
}

const SimDevice* SimulatedHidTransport::device_for(HidHandle handle, const char* call) {
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
        log(call, "");
        fail(call, "", EBADF, "handle " + std::to_string(handle) + " is not open");
        return nullptr;
    }
    const SimDevice& device = devices_[it->second];
    if (gone(device)) {
        log(call, device.name);
        fail(call, device.name, ENODEV, "the device is gone");
        return nullptr;
    }
    return &device;
}

bool SimulatedHidTransport::enumerate(std::vector<hid::HidInterface>& interfaces) {
    interfaces.clear();
    for (const SimDevice& device : devices_)
        if (listed(device)) interfaces.push_back({device.name, 0});
    log("enumerate", "").ok = true;
    return true;
}

HidHandle SimulatedHidTransport::open(const hid::HidInterface& interface) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const SimDevice& device = devices_[i];
        if (device.name != interface.path || !listed(device)) continue;
        if (interface.collection != 0) break;
        const HidHandle handle = next_handle_++;
        handles_.emplace(handle, i);
        ++opens_made_;
        log("open", device.name).ok = true;
        return handle;
    }
    log("open", interface.path);
    fail("open", interface.path, ENOENT,
         "no such interface (collection " + std::to_string(interface.collection) + ")");
    return INVALID_HANDLE_VALUE;
}

void SimulatedHidTransport::close(HidHandle handle) {
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    log("close", devices_[it->second].name).ok = true;
    handles_.erase(it);
}

bool SimulatedHidTransport::get_attributes(HidHandle handle, hid::HidAttributes& attributes) {
    const SimDevice* device = device_for(handle, "get attributes");
    if (device == nullptr) return false;
    attributes = device->attributes;
    log("get attributes", device->name).ok = true;
    return true;
}

bool SimulatedHidTransport::get_caps(HidHandle handle, hid::HidCaps& caps) {
    const SimDevice* device = device_for(handle, "get caps");
    if (device == nullptr) return false;
    SimCall& entry = log("get caps", device->name);
    std::vector<hid::HidCaps> collections;
    hid::DescriptorError error;
    if (!hid::parse_report_descriptor(device->report_descriptor.data(),
                                      device->report_descriptor.size(), collections, error))
        return fail("get caps", device->name, EINVAL, error.what);
    if (collections.empty())
        return fail("get caps", device->name, EINVAL, "the descriptor has no collection");
    caps = collections.front();
    entry.ok = true;
    return true;
}

bool SimulatedHidTransport::get_indexed_string(HidHandle handle, int index, std::u16string& text) {
    const SimDevice* device = device_for(handle, "get indexed string");
    if (device == nullptr) return false;
    SimCall& entry = log("get indexed string", device->name);
    if (index != 1)
        return fail("get indexed string", device->name, EINVAL,
                    "no string " + std::to_string(index));
    text = device->string1;
    entry.ok = true;
    return true;
}

bool SimulatedHidTransport::set_feature(HidHandle handle, const std::uint8_t* report,
                                        std::size_t length) {
    const SimDevice* device = device_for(handle, "set feature");
    if (device == nullptr) return false;
    SimCall& entry = log("set feature", device->name);
    if (report != nullptr) entry.report.assign(report, report + length);
    clock_.sleep_ms(report_time_ms_);
    if (device->boot_loader < 0)
        return fail("set feature", device->name, EPIPE, "a decoy takes no reports");

    const auto index = static_cast<std::size_t>(device->boot_loader);
    if (index == 0) {
        const Verdict verdict = shaper_.on_set(report, length);
        if (verdict == Verdict::Gone)
            return fail("set feature", device->name, ENODEV, shaper_.reason());
        if (verdict == Verdict::Fail)
            return fail("set feature", device->name, EPIPE, shaper_.reason());
    }
    BootLoaderModel& model = models_[index];
    if (!model.set_feature(report, length))
        return fail("set feature", device->name, EPIPE, "refused: " + model.last_refusal());
    entry.ok = true;
    return true;
}

bool SimulatedHidTransport::get_feature(HidHandle handle, std::uint8_t* report,
                                        std::size_t length) {
    const SimDevice* device = device_for(handle, "get feature");
    if (device == nullptr) return false;
    SimCall& entry = log("get feature", device->name);
    clock_.sleep_ms(report_time_ms_);
    if (device->boot_loader < 0)
        return fail("get feature", device->name, EPIPE, "a decoy has no reports");

    const auto index = static_cast<std::size_t>(device->boot_loader);
    if (index == 0) {
        const Verdict verdict = shaper_.on_get();
        if (verdict == Verdict::Gone)
            return fail("get feature", device->name, ENODEV, shaper_.reason());
        if (verdict == Verdict::Fail)
            return fail("get feature", device->name, EPIPE, shaper_.reason());
    }
    BootLoaderModel& model = models_[index];
    if (!model.get_feature(report, length))
        return fail("get feature", device->name, EPIPE, "refused: " + model.last_refusal());
    if (index == 0) shaper_.shape_answer(*model.answer_address(), report, length);
    entry.ok = true;
    entry.report.assign(report, report + length);
    return true;
}

}  // namespace quell::hidsim
