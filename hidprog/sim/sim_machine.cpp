#include "hidprog/sim/sim_machine.h"

#include <cerrno>
#include <utility>

#include "hidprog/core/report_descriptor.h"

namespace quell::hidsim {

using hid::HidHandle;
using hid::INVALID_HANDLE_VALUE;

namespace {

bool fail(hid::HidFailure& failure, const char* call, const std::string& device, int error_number,
          std::string detail) {
    failure.call = call;
    failure.error_number = error_number;
    failure.detail = device.empty() ? std::move(detail) : device + ": " + detail;
    return false;
}

}  // namespace

SimMachine::SimMachine(const SimConfig& config, quell::Clock& clock)
    : clock_(clock),
      start_ms_(clock.now_ms()),
      report_time_ms_(config.report_time_ms),
      devices_(sim_devices(config)) {
    for (int i = 0; i < config.boot_loaders; ++i) {
        models_.emplace_back(config.flash_size);
        shapers_.emplace_back(faults_of(config, static_cast<std::size_t>(i)));
    }
}

int SimMachine::add_client() {
    const std::lock_guard lock(mutex_);
    return ++clients_;
}

bool SimMachine::gone(const SimDevice& device) const {
    if (device.boot_loader < 0) return false;
    const auto index = static_cast<std::size_t>(device.boot_loader);
    // A boot loader that was told to exit has left the bus, as the chip
    // does when it starts its firmware.
    return models_[index].exited() || shapers_[index].vanished();
}

bool SimMachine::listed(const SimDevice& device) const {
    if (device.boot_loader < 0) return true;
    if (gone(device)) return false;
    return shapers_[static_cast<std::size_t>(device.boot_loader)].present(clock_.now_ms() -
                                                                          start_ms_);
}

std::size_t SimMachine::log(int client, const char* call, const std::string& device) {
    SimCall entry;
    entry.at_ms = clock_.now_ms();
    entry.call = call;
    entry.device = device;
    entry.client = client;
    calls_.push_back(std::move(entry));
    return calls_.size() - 1;
}

const SimDevice* SimMachine::device_for(int client, HidHandle handle, const char* call,
                                        hid::HidFailure& failure) {
    const auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.client != client) {
        log(client, call, "");
        fail(failure, call, "", EBADF, "handle " + std::to_string(handle) + " is not open");
        return nullptr;
    }
    const SimDevice& device = devices_[it->second.device];
    if (gone(device)) {
        log(client, call, device.name);
        fail(failure, call, device.name, ENODEV, "the device is gone");
        return nullptr;
    }
    return &device;
}

bool SimMachine::enumerate(int client, std::vector<hid::HidInterface>& interfaces) {
    const std::lock_guard lock(mutex_);
    interfaces.clear();
    for (const SimDevice& device : devices_)
        if (listed(device)) interfaces.push_back({device.name, 0});
    calls_[log(client, "enumerate", "")].ok = true;
    return true;
}

HidHandle SimMachine::open(int client, const hid::HidInterface& interface,
                           hid::HidFailure& failure) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const SimDevice& device = devices_[i];
        if (device.name != interface.path || !listed(device)) continue;
        if (interface.collection != 0) break;
        const HidHandle handle = next_handle_++;
        handles_.emplace(handle, OpenHandle{i, client});
        ++opens_made_[client];
        calls_[log(client, "open", device.name)].ok = true;
        return handle;
    }
    log(client, "open", interface.path);
    fail(failure, "open", interface.path, ENOENT,
         "no such interface (collection " + std::to_string(interface.collection) + ")");
    return INVALID_HANDLE_VALUE;
}

void SimMachine::close(int client, HidHandle handle) {
    const std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.client != client) return;
    calls_[log(client, "close", devices_[it->second.device].name)].ok = true;
    handles_.erase(it);
}

bool SimMachine::get_attributes(int client, HidHandle handle, hid::HidAttributes& attributes,
                                hid::HidFailure& failure) {
    const std::lock_guard lock(mutex_);
    const SimDevice* device = device_for(client, handle, "get attributes", failure);
    if (device == nullptr) return false;
    attributes = device->attributes;
    calls_[log(client, "get attributes", device->name)].ok = true;
    return true;
}

bool SimMachine::get_caps(int client, HidHandle handle, hid::HidCaps& caps,
                          hid::HidFailure& failure) {
    const std::lock_guard lock(mutex_);
    const SimDevice* device = device_for(client, handle, "get caps", failure);
    if (device == nullptr) return false;
    const std::size_t entry = log(client, "get caps", device->name);
    std::vector<hid::HidCaps> collections;
    hid::DescriptorError error;
    if (!hid::parse_report_descriptor(device->report_descriptor.data(),
                                      device->report_descriptor.size(), collections, error))
        return fail(failure, "get caps", device->name, EINVAL, error.what);
    if (collections.empty())
        return fail(failure, "get caps", device->name, EINVAL, "the descriptor has no collection");
    caps = collections.front();
    calls_[entry].ok = true;
    return true;
}

bool SimMachine::get_indexed_string(int client, HidHandle handle, int index, std::u16string& text,
                                    hid::HidFailure& failure) {
    const std::lock_guard lock(mutex_);
    const SimDevice* device = device_for(client, handle, "get indexed string", failure);
    if (device == nullptr) return false;
    const std::size_t entry = log(client, "get indexed string", device->name);
    if (index != 1)
        return fail(failure, "get indexed string", device->name, EINVAL,
                    "no string " + std::to_string(index));
    text = device->string1;
    calls_[entry].ok = true;
    return true;
}

bool SimMachine::set_feature(int client, HidHandle handle, const std::uint8_t* report,
                             std::size_t length, hid::HidFailure& failure) {
    std::size_t entry = 0;
    std::size_t device_index = 0;
    {
        const std::lock_guard lock(mutex_);
        const SimDevice* device = device_for(client, handle, "set feature", failure);
        if (device == nullptr) return false;
        entry = log(client, "set feature", device->name);
        if (report != nullptr) calls_[entry].report.assign(report, report + length);
        device_index = static_cast<std::size_t>(device - devices_.data());
    }
    // The transfer's time passes with the machine free for the other boards.
    clock_.sleep_ms(report_time_ms_);

    const std::lock_guard lock(mutex_);
    const SimDevice& device = devices_[device_index];
    if (device.boot_loader < 0)
        return fail(failure, "set feature", device.name, EPIPE, "a decoy takes no reports");
    const auto index = static_cast<std::size_t>(device.boot_loader);
    FaultShaper& shaper = shapers_[index];
    const Verdict verdict = shaper.on_set(report, length);
    if (verdict == Verdict::Gone)
        return fail(failure, "set feature", device.name, ENODEV, shaper.reason());
    if (verdict == Verdict::Fail)
        return fail(failure, "set feature", device.name, EPIPE, shaper.reason());
    BootLoaderModel& model = models_[index];
    if (!model.set_feature(report, length))
        return fail(failure, "set feature", device.name, EPIPE, "refused: " + model.last_refusal());
    calls_[entry].ok = true;
    return true;
}

bool SimMachine::get_feature(int client, HidHandle handle, std::uint8_t* report, std::size_t length,
                             hid::HidFailure& failure) {
    std::size_t entry = 0;
    std::size_t device_index = 0;
    {
        const std::lock_guard lock(mutex_);
        const SimDevice* device = device_for(client, handle, "get feature", failure);
        if (device == nullptr) return false;
        entry = log(client, "get feature", device->name);
        device_index = static_cast<std::size_t>(device - devices_.data());
    }
    clock_.sleep_ms(report_time_ms_);

    const std::lock_guard lock(mutex_);
    const SimDevice& device = devices_[device_index];
    if (device.boot_loader < 0)
        return fail(failure, "get feature", device.name, EPIPE, "a decoy has no reports");
    const auto index = static_cast<std::size_t>(device.boot_loader);
    FaultShaper& shaper = shapers_[index];
    const Verdict verdict = shaper.on_get();
    if (verdict == Verdict::Gone)
        return fail(failure, "get feature", device.name, ENODEV, shaper.reason());
    if (verdict == Verdict::Fail)
        return fail(failure, "get feature", device.name, EPIPE, shaper.reason());
    BootLoaderModel& model = models_[index];
    if (!model.get_feature(report, length))
        return fail(failure, "get feature", device.name, EPIPE, "refused: " + model.last_refusal());
    shaper.shape_answer(*model.answer_address(), report, length);
    calls_[entry].ok = true;
    calls_[entry].report.assign(report, report + length);
    return true;
}

std::vector<SimCall> SimMachine::calls(int client) const {
    const std::lock_guard lock(mutex_);
    if (client == 0) return calls_;
    std::vector<SimCall> found;
    for (const SimCall& call : calls_)
        if (call.client == client) found.push_back(call);
    return found;
}

int SimMachine::open_handle_count(int client) const {
    const std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& [handle, open] : handles_)
        if (client == 0 || open.client == client) ++count;
    return count;
}

int SimMachine::opens_made(int client) const {
    const std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& [who, opens] : opens_made_)
        if (client == 0 || who == client) count += opens;
    return count;
}

}  // namespace quell::hidsim
