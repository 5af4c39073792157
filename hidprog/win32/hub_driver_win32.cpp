// The hub driver requests on CreateFileA and DeviceIoControl. The records
// are built byte by byte in the walk; the assertions below hold its sizes
// and offsets to the platform's own declarations.
#include "hidprog/win32/hub_driver_win32.h"

#include <cstddef>
#include <string>

#include "common/system_error_text.h"

// After every header of ours: windows.h makes INVALID_HANDLE_VALUE a macro.
#include <windows.h>
// Each of these needs windows.h before it.
#include <usbioctl.h>
#include <winioctl.h>

namespace quell::hid {

static_assert(kGetRootHubName == IOCTL_USB_GET_ROOT_HUB_NAME);
static_assert(kGetNodeInformation == IOCTL_USB_GET_NODE_INFORMATION);
static_assert(kGetNodeConnectionInformation == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION);
static_assert(kGetDescriptorFromNodeConnection == IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION);
static_assert(kGetNodeConnectionName == IOCTL_USB_GET_NODE_CONNECTION_NAME);

static_assert(sizeof(USB_ROOT_HUB_NAME) == kRootHubNameSize);
static_assert(offsetof(USB_ROOT_HUB_NAME, RootHubName) == kRootHubNameOffset);
static_assert(sizeof(USB_NODE_INFORMATION) == kNodeInformationSize);
static_assert(offsetof(USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bNumberOfPorts) ==
              kNumberOfPortsOffset);
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == kConnectionInformationFixed);
static_assert(sizeof(USB_PIPE_INFO) * 30 + kConnectionInformationFixed ==
              kConnectionInformationSize);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceIsHub) == kDeviceIsHubOffset);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) ==
              kConnectionStatusOffset);
static_assert(DeviceConnected == kDeviceConnected);
static_assert(sizeof(USB_DESCRIPTOR_REQUEST) == kDescriptorRequestHeader);
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.wValue) == 6);
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.wIndex) == 8);
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.wLength) == 10);
static_assert(sizeof(USB_NODE_CONNECTION_NAME) == kConnectionNameSize);
static_assert(offsetof(USB_NODE_CONNECTION_NAME, NodeName) == kConnectionNameOffset);
static_assert(ERROR_FILE_NOT_FOUND == kErrorFileNotFound);
static_assert(ERROR_PATH_NOT_FOUND == kErrorPathNotFound);

namespace {

// The path in the ANSI code page, as CreateFileA takes it; nothing when a
// unit has no exact counterpart there. Best-fit mapping stays off, so no
// character of a driver's name can turn into a separator or a dot.
bool to_ansi(std::u16string_view path, std::string& ansi) {
    if (path.empty() || path.size() > 32767) return false;
    const std::wstring wide(path.begin(), path.end());
    const int units = static_cast<int>(wide.size());
    const UINT code_page = GetACP();
    // The UTF-8 code page takes neither the best-fit flag nor the
    // used-default report: there, invalid input fails the call instead.
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* report = utf8 ? nullptr : &used_default;
    const int size =
        WideCharToMultiByte(code_page, flags, wide.data(), units, nullptr, 0, nullptr, report);
    if (size <= 0 || used_default) return false;
    ansi.assign(static_cast<std::size_t>(size), '\0');
    const int done = WideCharToMultiByte(code_page, flags, wide.data(), units, ansi.data(), size,
                                         nullptr, report);
    return done == size && !used_default && ansi.find('\0') == std::string::npos;
}

class Win32HubDriver final : public HubDriver {
public:
    Handle open(std::u16string_view path, std::uint32_t& error) override {
        std::string ansi;
        if (!to_ansi(path, ansi)) {
            error = ERROR_NO_UNICODE_TRANSLATION;
            return kNoHandle;
        }
        const HANDLE handle = CreateFileA(ansi.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return kNoHandle;
        }
        return reinterpret_cast<Handle>(handle);
    }

    std::optional<std::size_t> control(Handle handle, std::uint32_t code,
                                       std::span<std::uint8_t> buffer,
                                       std::size_t input_length) override {
        if (buffer.size() > MAXDWORD || input_length > buffer.size()) return std::nullopt;
        DWORD returned = 0;
        if (!DeviceIoControl(reinterpret_cast<HANDLE>(handle), code,
                             input_length != 0 ? buffer.data() : nullptr,
                             static_cast<DWORD>(input_length), buffer.data(),
                             static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
            return std::nullopt;
        }
        return returned;
    }

    void close(Handle handle) override {
        if (handle != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(handle));
    }

    std::string describe_error(std::uint32_t error) const override {
        return quell::system_error_text(error);
    }
};

class Win32ChipWalk final : public ChipWalk {
public:
    Win32ChipWalk() : driver_(make_win32_hub_driver()), walk_(*driver_) {}
    void CountAttachedChips(int* count) override { walk_.CountAttachedChips(count); }
    std::vector<std::string> unreachable_devices() const override {
        return walk_.unreachable_devices();
    }

private:
    std::unique_ptr<HubDriver> driver_;
    HubChipWalk walk_;
};

}  // namespace

std::unique_ptr<HubDriver> make_win32_hub_driver() { return std::make_unique<Win32HubDriver>(); }

std::unique_ptr<ChipWalk> make_win32_chip_walk() { return std::make_unique<Win32ChipWalk>(); }

}  // namespace quell::hid
