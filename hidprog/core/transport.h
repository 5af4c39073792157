// The platform's HID services as the boot loader search and the report
// protocol need them, and nothing more: the one seam that the in-process
// simulator, the Linux hidraw layer and (one day) a Win32 layer implement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hidprog/core/caps.h"

namespace quell::hid {

// An open interface. The empty value is distinct from every handle a
// transport gives out, as INVALID_HANDLE_VALUE is on the platform.
using HidHandle = std::intptr_t;
inline constexpr HidHandle INVALID_HANDLE_VALUE = -1;

// One present HID interface, that is one top-level collection of a device.
struct HidInterface {
    std::string path;    // the device node ("/dev/hidraw3") or the simulator's name
    int collection = 0;  // which top-level collection of that node, 0-based
};

struct HidAttributes {
    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
    std::uint16_t VersionNumber = 0;
};

// Why the last call failed: the call as the layer below names it, its code
// (0 where the layer has none) and any text it gave. The code is errno from
// the Linux layer, the simulator and the files (on Windows too), and the
// Win32 error code from the Win32 layer, whose calls are named as Windows
// names them ("CreateFileA \\?\hid#...", "HidD_SetFeature");
// common/system_error_text.h words either.
struct HidFailure {
    std::string call;      // "open /dev/hidraw3", "ioctl (SFEATURE)", "HidD_GetFeature"
    int error_number = 0;  // errno, or GetLastError()'s code for a Win32 call
    std::string detail;
};

class HidTransport {
public:
    virtual ~HidTransport() = default;

    // The present interfaces in enumeration order. False when no list can be
    // had at all (the search then finds nothing).
    virtual bool enumerate(std::vector<HidInterface>& interfaces) = 0;

    // INVALID_HANDLE_VALUE when the interface cannot be opened.
    virtual HidHandle open(const HidInterface& interface) = 0;
    // Safe on INVALID_HANDLE_VALUE.
    virtual void close(HidHandle handle) = 0;

    virtual bool get_attributes(HidHandle handle, HidAttributes& attributes) = 0;
    // The interface's capability summary; false when its "preparsed data"
    // cannot be had (an unreadable or malformed report descriptor).
    virtual bool get_caps(HidHandle handle, HidCaps& caps) = 0;
    // Indexed string `index` in UTF-16, without terminator, exactly as the
    // device gives it; false when it cannot be read.
    virtual bool get_indexed_string(HidHandle handle, int index, std::u16string& text) = 0;

    // One feature report of `length` bytes, byte 0 the report ID.
    virtual bool set_feature(HidHandle handle, const std::uint8_t* report, std::size_t length) = 0;
    // Fills `report` (byte 0 set by the caller to the report ID wanted).
    virtual bool get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) = 0;

    // The reason of the most recent failed call; empty call when none failed.
    virtual const HidFailure& last_failure() const = 0;
};

// A transport that hands every call to another: the base of the wrappers
// that change one or two calls (a lock around the listing, a count, a
// scripted answer) and leave the rest as they are.
class ForwardingTransport : public HidTransport {
public:
    explicit ForwardingTransport(HidTransport& inner) : inner_(inner) {}

    bool enumerate(std::vector<HidInterface>& interfaces) override {
        return inner_.enumerate(interfaces);
    }
    HidHandle open(const HidInterface& interface) override { return inner_.open(interface); }
    void close(HidHandle handle) override { inner_.close(handle); }
    bool get_attributes(HidHandle handle, HidAttributes& attributes) override {
        return inner_.get_attributes(handle, attributes);
    }
    bool get_caps(HidHandle handle, HidCaps& caps) override {
        return inner_.get_caps(handle, caps);
    }
    bool get_indexed_string(HidHandle handle, int index, std::u16string& text) override {
        return inner_.get_indexed_string(handle, index, text);
    }
    bool set_feature(HidHandle handle, const std::uint8_t* report, std::size_t length) override {
        return inner_.set_feature(handle, report, length);
    }
    bool get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) override {
        return inner_.get_feature(handle, report, length);
    }
    const HidFailure& last_failure() const override { return inner_.last_failure(); }

protected:
    HidTransport& inner() const { return inner_; }

private:
    HidTransport& inner_;
};

}  // namespace quell::hid
