// The simulated machine: the decoys and boot loaders of a SimConfig, each
// boot loader a BootLoaderModel behind its own fault shaping, and the record
// of every call the hosts made. Several transports (one per session, each on
// its own thread) can share one machine, as the sessions of a production
// line share one USB bus: every member locks, and the modelled report time
// is slept with the lock released, so boards sharing the machine run side
// by side. A handle belongs to the client that opened it; another client's
// call on it fails as an unknown handle would, so a session can only ever
// reach the devices it opened itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "hidprog/core/transport.h"
#include "hidprog/sim/boot_loader_model.h"
#include "hidprog/sim/fault_shaping.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_devices.h"

namespace quell::hidsim {

// One call a host made, as the machine saw it.
struct SimCall {
    std::int64_t at_ms = 0;  // the clock's time when the call began
    std::string call;        // "enumerate", "open", "close", "set feature", ...
    std::string device;      // the device's name; empty where none applies
    bool ok = false;
    // set feature: the bytes the host sent; get feature: the bytes returned.
    std::vector<std::uint8_t> report;
    int client = 0;  // which transport made the call (SimMachine::add_client)
};

class SimMachine {
public:
    // Time starts at the clock's present reading; the clock must be safe to
    // use from every client's thread (the machine's own is, a VirtualClock is
    // not). Throws std::invalid_argument for a flash size the model cannot
    // have.
    SimMachine(const SimConfig& config, quell::Clock& clock);
    ~SimMachine() = default;
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    // A new client's number, from 1.
    int add_client();

    // The transport's calls, on behalf of `client`; a failure is described
    // in `failure`, which is the client's own.
    bool enumerate(int client, std::vector<hid::HidInterface>& interfaces);
    hid::HidHandle open(int client, const hid::HidInterface& interface, hid::HidFailure& failure);
    void close(int client, hid::HidHandle handle);
    bool get_attributes(int client, hid::HidHandle handle, hid::HidAttributes& attributes,
                        hid::HidFailure& failure);
    bool get_caps(int client, hid::HidHandle handle, hid::HidCaps& caps, hid::HidFailure& failure);
    bool get_indexed_string(int client, hid::HidHandle handle, int index, std::u16string& text,
                            hid::HidFailure& failure);
    bool set_feature(int client, hid::HidHandle handle, const std::uint8_t* report,
                     std::size_t length, hid::HidFailure& failure);
    bool get_feature(int client, hid::HidHandle handle, std::uint8_t* report, std::size_t length,
                     hid::HidFailure& failure);

    // For tests. The references stay valid as long as the machine; read what
    // they refer to only while no client is working.
    std::size_t boot_loader_count() const { return models_.size(); }
    BootLoaderModel& boot_loader(std::size_t index = 0) { return models_.at(index); }
    const BootLoaderModel& boot_loader(std::size_t index = 0) const { return models_.at(index); }
    const FaultShaper& fault_shaper(std::size_t index = 0) const { return shapers_.at(index); }
    const std::vector<SimDevice>& devices() const { return devices_; }
    // Safe at any time: copies taken under the lock. Client 0: every client.
    std::vector<SimCall> calls(int client = 0) const;
    int open_handle_count(int client = 0) const;
    int opens_made(int client = 0) const;

private:
    struct OpenHandle {
        std::size_t device = 0;  // index into devices_
        int client = 0;
    };
    bool listed(const SimDevice& device) const;
    bool gone(const SimDevice& device) const;
    // The open device behind `handle` for `client`, or null with the failure
    // filled and the call logged.
    const SimDevice* device_for(int client, hid::HidHandle handle, const char* call,
                                hid::HidFailure& failure);
    std::size_t log(int client, const char* call, const std::string& device);

    mutable std::mutex mutex_;
    quell::Clock& clock_;
    std::int64_t start_ms_;
    std::int64_t report_time_ms_;
    std::vector<SimDevice> devices_;
    std::vector<BootLoaderModel> models_;
    std::vector<FaultShaper> shapers_;  // one per boot loader
    std::map<hid::HidHandle, OpenHandle> handles_;
    hid::HidHandle next_handle_ = 0x100;
    std::map<int, int> opens_made_;  // by client
    int clients_ = 0;
    std::vector<SimCall> calls_;
};

}  // namespace quell::hidsim
