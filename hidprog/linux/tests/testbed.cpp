#include "hidprog/linux/tests/testbed.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <link.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quell::hid::emul {
namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";

// The path of the AddressSanitizer runtime this program was linked with,
// or empty when there is none.
std::string sanitizer_runtime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name != nullptr && std::strstr(name, "/libasan.so") != nullptr) {
                *static_cast<std::string*>(data) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

// Every device at or below `syspath`, children before their parents: umockdev
// removes a folder with what is in it, but a child device's class links and
// node stay behind unless the child goes first.
void collect_devices(const std::string& sys, const std::string& syspath,
                     std::vector<std::string>& devices) {
    if (DIR* dir = opendir((sys + syspath).c_str())) {
        std::vector<std::string> folders;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat st {};
            if (name != "." && name != ".." &&
                lstat((sys + syspath + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                folders.push_back(syspath + "/" + name);
        }
        closedir(dir);
        for (const auto& folder : folders) collect_devices(sys, folder, devices);
    }
    if (access((sys + syspath + "/uevent").c_str(), F_OK) == 0) devices.push_back(syspath);
}

}  // namespace

void run_under_umockdev(char** argv) {
    // umockdev_in_mock_environment() only answers true once a testbed
    // exists, and keeps its first answer: look at the preload list instead.
    const char* loaded = std::getenv("LD_PRELOAD");
    if (loaded != nullptr && std::strstr(loaded, "libumockdev-preload") != nullptr) return;
    if (std::getenv("QUELL_UMOCKDEV_RESTARTED") != nullptr) {
        std::fprintf(stderr, "hidprog linux tests: umockdev's preload did not take\n");
        std::exit(2);
    }
    setenv("QUELL_UMOCKDEV_RESTARTED", "1", 1);
    std::string preload;
    if (const std::string asan = sanitizer_runtime(); !asan.empty()) preload = asan + ":";
    preload += kPreload;
    if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0')
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("hidprog linux tests: cannot start again under umockdev");
    std::exit(2);
}

IoctlHandler::IoctlHandler() : base_(umockdev_ioctl_base_new()) {
    g_signal_connect(base_, "handle-ioctl", G_CALLBACK(&IoctlHandler::dispatch), this);
}

IoctlHandler::~IoctlHandler() {
    g_signal_handlers_disconnect_by_data(base_, this);
    g_object_unref(base_);
}

int IoctlHandler::dispatch(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    static_cast<IoctlHandler*>(self)->on_ioctl(client);
    return TRUE;
}

Testbed::Testbed() : testbed_(umockdev_testbed_new()) {
    // Without the preload the code under test would meet the real /sys.
    if (umockdev_in_mock_environment() == FALSE)
        ADD_FAILURE() << "umockdev's preload library is not loaded";
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
}

Testbed::~Testbed() { g_object_unref(testbed_); }

void Testbed::add(const std::string& records) {
    GError* error = nullptr;
    if (umockdev_testbed_add_from_string(testbed_, records.c_str(), &error) == FALSE) {
        ADD_FAILURE() << "umockdev refused the records: " << error->message << "\n" << records;
        g_error_free(error);
    }
}

void Testbed::attach(const std::string& devnode, IoctlHandler& handler) {
    GError* error = nullptr;
    if (umockdev_testbed_attach_ioctl(testbed_, devnode.c_str(), handler.base(), &error) == FALSE) {
        ADD_FAILURE() << "umockdev cannot attach to " << devnode << ": " << error->message;
        g_error_free(error);
    }
}

void Testbed::remove(const std::string& syspath) {
    std::vector<std::string> devices;
    collect_devices(root_ + "/sys", syspath, devices);
    for (const auto& device : devices)
        umockdev_testbed_remove_device(testbed_, ("/sys" + device).c_str());
}

std::string Testbed::node_file(const std::string& devnode) const { return root_ + devnode; }

int Testbed::open_node_descriptors() const {
    const std::string prefix = root_ + "/dev/";
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* entry = readdir(dir)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strncmp(target, prefix.c_str(), prefix.size()) == 0) ++count;
    }
    closedir(dir);
    return count;
}

WithoutPermissionOverride::WithoutPermissionOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return;
    saved_effective_[0] = data[0].effective;
    saved_effective_[1] = data[1].effective;
    constexpr unsigned overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~overrides;
    active_ = syscall(SYS_capset, &header, data) == 0;
}

WithoutPermissionOverride::~WithoutPermissionOverride() {
    if (!active_) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective = saved_effective_[0];
    data[1].effective = saved_effective_[1];
    syscall(SYS_capset, &header, data);
}

}  // namespace quell::hid::emul
