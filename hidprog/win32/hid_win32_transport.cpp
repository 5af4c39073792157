// The HID transport on SetupDi and hid.dll. A handle given out is the
// platform's HANDLE itself; the transport keeps the set it opened, so a
// stale or foreign value is refused instead of being closed or used.
#include "hidprog/win32/hid_win32_transport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace quell::hid {
namespace {
// Ours, taken before windows.h turns the name into its own macro.
constexpr HidHandle kNoHandle = INVALID_HANDLE_VALUE;
}  // namespace
}  // namespace quell::hid

#include <windows.h>
// Each of these needs windows.h before it.
#include <setupapi.h>

// mingw's HID headers declare C functions without extern "C". hidsdi.h
// brings hidusage.h and hidpi.h in the order they need.
extern "C" {
#include <hidsdi.h>
}

namespace quell::hid {
namespace {

// Both sides spell "no handle" with all bits set.
static_assert(sizeof(HANDLE) == sizeof(HidHandle));

// The search never reaches member index 65,535.
constexpr DWORD kMaxMemberIndex = 65535;
// A device path longer than this is not a path CreateFileA can open.
constexpr DWORD kMaxDetailSize = 32768;
// Room for the longest USB string (126 units) and its terminator; the text
// ends at the first NUL unit or at the end of the room.
constexpr std::size_t kStringUnits = 127;
// HidD_SetFeature and HidD_GetFeature take a ULONG length.
constexpr std::size_t kMaxReportLength = 0xFFFF;

HANDLE to_handle(HidHandle handle) { return reinterpret_cast<HANDLE>(handle); }
HidHandle from_handle(HANDLE handle) { return reinterpret_cast<HidHandle>(handle); }

std::string hex_status(NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// Releases the device information list on every way out of the search.
class DeviceInfoList {
public:
    explicit DeviceInfoList(HDEVINFO list) : list_(list) {}
    ~DeviceInfoList() {
        if (list_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(list_);
    }
    DeviceInfoList(const DeviceInfoList&) = delete;
    DeviceInfoList& operator=(const DeviceInfoList&) = delete;
    HDEVINFO get() const { return list_; }

private:
    HDEVINFO list_;
};

class Win32Hid final : public HidTransport {
public:
    Win32Hid() = default;
    Win32Hid(const Win32Hid&) = delete;
    Win32Hid& operator=(const Win32Hid&) = delete;
    ~Win32Hid() override {
        for (const HidHandle handle : open_) CloseHandle(to_handle(handle));
    }

    bool enumerate(std::vector<HidInterface>& interfaces) override {
        interfaces.clear();
        GUID guid;
        HidD_GetHidGuid(&guid);
        const DeviceInfoList list(
            SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        if (list.get() == INVALID_HANDLE_VALUE) return fail_last("SetupDiGetClassDevsA");
        // A member that cannot be listed or described ends the list there:
        // what came before it is still examined in order, as the search
        // would have examined it before reaching the failure.
        for (DWORD index = 0; index < kMaxMemberIndex; ++index) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInterfaces(list.get(), nullptr, &guid, index, &data)) {
                const DWORD error = GetLastError();
                if (error != ERROR_NO_MORE_ITEMS) {
                    fail("SetupDiEnumDeviceInterfaces", static_cast<int>(error),
                         "member " + std::to_string(index));
                }
                break;
            }
            std::string path;
            if (!device_path(list.get(), data, index, path)) break;
            interfaces.push_back(HidInterface{std::move(path), 0});
        }
        return true;
    }

    // windows.h makes `interface` a macro: the parameter has another name.
    HidHandle open(const HidInterface& member) override {
        // No access asked: the feature requests need none, and keyboards and
        // mice, which the system holds exclusively, still open this way for
        // the look at their capabilities.
        const HANDLE handle =
            CreateFileA(member.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            fail_last("CreateFileA " + member.path);
            return kNoHandle;
        }
        const HidHandle ours = from_handle(handle);
        open_.insert(ours);
        return ours;
    }

    void close(HidHandle handle) override {
        if (open_.erase(handle) != 0) CloseHandle(to_handle(handle));
    }

    bool get_attributes(HidHandle handle, HidAttributes& attributes) override {
        if (!known(handle, "HidD_GetAttributes")) return false;
        HIDD_ATTRIBUTES record{};
        record.Size = sizeof record;
        if (!HidD_GetAttributes(to_handle(handle), &record)) return fail_last("HidD_GetAttributes");
        attributes.VendorID = record.VendorID;
        attributes.ProductID = record.ProductID;
        attributes.VersionNumber = record.VersionNumber;
        return true;
    }

    bool get_caps(HidHandle handle, HidCaps& caps) override {
        if (!known(handle, "HidD_GetPreparsedData")) return false;
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (!HidD_GetPreparsedData(to_handle(handle), &preparsed)) {
            return fail_last("HidD_GetPreparsedData");
        }
        HIDP_CAPS record{};
        const NTSTATUS status = HidP_GetCaps(preparsed, &record);
        HidD_FreePreparsedData(preparsed);
        // HidP_GetCaps fails only on preparsed data it cannot read: the
        // interface is then one whose preparsed data cannot be had. Its
        // status is no Win32 error code, so it is kept in the words only.
        if (status != HIDP_STATUS_SUCCESS) {
            return fail("HidP_GetCaps", 0, "status " + hex_status(status));
        }
        caps.UsagePage = record.UsagePage;
        caps.Usage = record.Usage;
        caps.InputReportByteLength = record.InputReportByteLength;
        caps.OutputReportByteLength = record.OutputReportByteLength;
        caps.FeatureReportByteLength = record.FeatureReportByteLength;
        caps.NumberLinkCollectionNodes = record.NumberLinkCollectionNodes;
        caps.NumberInputButtonCaps = record.NumberInputButtonCaps;
        caps.NumberInputValueCaps = record.NumberInputValueCaps;
        caps.NumberInputDataIndices = record.NumberInputDataIndices;
        caps.NumberOutputButtonCaps = record.NumberOutputButtonCaps;
        caps.NumberOutputValueCaps = record.NumberOutputValueCaps;
        caps.NumberOutputDataIndices = record.NumberOutputDataIndices;
        caps.NumberFeatureButtonCaps = record.NumberFeatureButtonCaps;
        caps.NumberFeatureValueCaps = record.NumberFeatureValueCaps;
        caps.NumberFeatureDataIndices = record.NumberFeatureDataIndices;
        return true;
    }

    bool get_indexed_string(HidHandle handle, int index, std::u16string& text) override {
        if (!known(handle, "HidD_GetIndexedString")) return false;
        if (index < 0 || index > 255) {
            return fail("HidD_GetIndexedString", ERROR_INVALID_PARAMETER,
                        "string index " + std::to_string(index));
        }
        // Zeroed, so a driver that writes fewer units leaves a terminator.
        wchar_t units[kStringUnits] = {};
        if (!HidD_GetIndexedString(to_handle(handle), static_cast<ULONG>(index), units,
                                   sizeof units)) {
            return fail_last("HidD_GetIndexedString");
        }
        text.clear();
        for (const wchar_t unit : units) {
            if (unit == L'\0') break;
            text.push_back(static_cast<char16_t>(unit));
        }
        return true;
    }

    bool set_feature(HidHandle handle, const std::uint8_t* report, std::size_t length) override {
        if (!known(handle, "HidD_SetFeature")) return false;
        if (report == nullptr || length == 0 || length > kMaxReportLength) {
            return fail("HidD_SetFeature", ERROR_INVALID_PARAMETER,
                        "report length " + std::to_string(length));
        }
        // hid.dll takes the report through a non-const pointer: hand it a
        // copy so the caller's bytes stay its own.
        std::vector<std::uint8_t> copy(report, report + length);
        if (!HidD_SetFeature(to_handle(handle), copy.data(), static_cast<ULONG>(length))) {
            return fail_last("HidD_SetFeature");
        }
        return true;
    }

    bool get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) override {
        if (!known(handle, "HidD_GetFeature")) return false;
        if (report == nullptr || length == 0 || length > kMaxReportLength) {
            return fail("HidD_GetFeature", ERROR_INVALID_PARAMETER,
                        "report length " + std::to_string(length));
        }
        if (!HidD_GetFeature(to_handle(handle), report, static_cast<ULONG>(length))) {
            return fail_last("HidD_GetFeature");
        }
        return true;
    }

    const HidFailure& last_failure() const override { return failure_; }

private:
    // The interface's device path, bounded by the detail's own size.
    bool device_path(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& data, DWORD index,
                     std::string& path) {
        DWORD required = 0;
        // The size query fails by design, with ERROR_INSUFFICIENT_BUFFER.
        SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &required, nullptr);
        constexpr DWORD kFixed = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        if (required <= kFixed || required > kMaxDetailSize) {
            const DWORD error = GetLastError();
            return fail(
                "SetupDiGetDeviceInterfaceDetailA", static_cast<int>(error),
                "member " + std::to_string(index) + ": detail size " + std::to_string(required));
        }
        // Never smaller than the record whose size field it carries.
        std::vector<std::uint8_t> buffer(
            std::max<std::size_t>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(
                list, &data, detail, static_cast<DWORD>(buffer.size()), nullptr, nullptr)) {
            return fail_last("SetupDiGetDeviceInterfaceDetailA");
        }
        // The path ends at its terminator or at the end of the buffer.
        const char* begin = reinterpret_cast<const char*>(buffer.data() + kFixed);
        std::size_t length = 0;
        while (kFixed + length < buffer.size() && begin[length] != '\0') ++length;
        if (length == 0) {
            return fail("SetupDiGetDeviceInterfaceDetailA", 0,
                        "member " + std::to_string(index) + ": empty device path");
        }
        path.assign(begin, length);
        return true;
    }

    bool known(HidHandle handle, const char* call) {
        if (open_.contains(handle)) return true;
        return fail(call, ERROR_INVALID_HANDLE, "no open handle");
    }

    // The code alone: whoever words the failure reads it as the Win32 code
    // it is (common/system_error_text.h).
    bool fail_last(std::string call) {
        return fail(std::move(call), static_cast<int>(GetLastError()), {});
    }

    bool fail(std::string call, int error_number, std::string detail) {
        failure_ = HidFailure{std::move(call), error_number, std::move(detail)};
        return false;
    }

    std::set<HidHandle> open_;
    HidFailure failure_;
};

}  // namespace

std::unique_ptr<HidTransport> make_win32_transport() { return std::make_unique<Win32Hid>(); }

}  // namespace quell::hid
