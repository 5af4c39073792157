// The serial ports Windows knows, from the registry key its serial drivers
// fill: HKLM\HARDWARE\DEVICEMAP\SERIALCOMM holds one value a port present
// now (the value's name is the driver's device, its data the port name),
// and a driver removes its value when the port goes. QueryDosDevice would
// list every alias of every port ever mapped, present or not.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "uartprog/core/com_link.h"
#include "uartprog/win32/com_win32.h"

namespace quell::uart {

namespace {

// COM ports first by their number, then every other name by its text.
struct SortKey {
    bool other = true;
    unsigned long number = 0;
    std::string name;
    bool operator<(const SortKey& o) const {
        return std::tie(other, number, name) < std::tie(o.other, o.number, o.name);
    }
};

SortKey sort_key(const std::string& name) {
    SortKey key{true, 0, name};
    // Nine digits at most, so the number cannot overflow.
    if (name.size() < 4 || name.size() > 12 || name.compare(0, 3, "COM") != 0) return key;
    unsigned long number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return key;
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    key.other = false;
    key.number = number;
    return key;
}

}  // namespace

std::vector<std::string> order_port_names(std::vector<std::string> names) {
    // The registry gives values in the order the drivers wrote them, which
    // follows the order the adapters were plugged in: the same ports could
    // be listed differently from one day to the next, which a script
    // reading the command line's list should not see.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return sort_key(a) < sort_key(b); });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> registry_port_names() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    // A failure leaves the list empty (no serial driver has written the key
    // yet on a machine without ports); the window shows no error for it.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return names;
    }
    DWORD values = 0;
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         &longest_name, &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return names;
    }
    // Room for the terminating NULs the sizes leave out.
    std::vector<char> name(static_cast<std::size_t>(longest_name) + 1);
    std::vector<char> data(static_cast<std::size_t>(longest_data) + 1);
    // At most as many values as the key held when asked: one that keeps
    // failing cannot hold the loop, and one added since waits for the next
    // list.
    for (DWORD i = 0; i < values; ++i) {
        auto name_size = static_cast<DWORD>(name.size());
        auto data_size = static_cast<DWORD>(data.size() - 1);
        DWORD type = 0;
        std::fill(data.begin(), data.end(), '\0');
        const LONG r = RegEnumValueA(key, i, name.data(), &name_size, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data.data()), &data_size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        // A value that changed meanwhile (too long now) or is no string
        // is left out; the others still count.
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        const std::size_t size = std::min<std::size_t>(data_size, data.size() - 1);
        // The data need not end in a NUL; the name ends at the first one.
        const std::size_t length = strnlen(data.data(), size);
        if (length == 0) continue;
        std::string port(data.data(), length);
        if (std::find(names.begin(), names.end(), port) == names.end()) {
            names.push_back(std::move(port));
        }
    }
    RegCloseKey(key);
    return names;
}

std::vector<std::string> com_list_ports() { return order_port_names(registry_port_names()); }

}  // namespace quell::uart
