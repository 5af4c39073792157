// A umockdev testbed for the Linux layer's tests: emulated sysfs and device
// nodes, with ioctl handlers of ours behind the nodes. The production code
// runs unchanged against it; only umockdev's preload library, which this
// test program loads into itself, sees the difference.
#pragma once

#include <atomic>
#include <string>

// umockdev's and GLib's headers are C; keep their types out of the tests.
// The tags are umockdev's own names, which the library reserves for itself.
// NOLINTBEGIN(bugprone-reserved-identifier)
using UMockdevTestbed = struct _UMockdevTestbed;
using UMockdevIoctlBase = struct _UMockdevIoctlBase;
using UMockdevIoctlClient = struct _UMockdevIoctlClient;
// NOLINTEND(bugprone-reserved-identifier)

namespace quell::hid::emul {

// Starts this program again under umockdev's preload library when it is not
// loaded yet (AddressSanitizer's runtime, when present, goes first, as it
// must); returns only when the preload is in place.
void run_under_umockdev(char** argv);

// The handler behind one or more emulated device nodes. umockdev calls it on
// its own worker thread; subclasses guard their state.
class IoctlHandler {
public:
    IoctlHandler();
    virtual ~IoctlHandler();
    IoctlHandler(const IoctlHandler&) = delete;
    IoctlHandler& operator=(const IoctlHandler&) = delete;

    UMockdevIoctlBase* base() const { return base_; }

protected:
    // Must complete the client (umockdev_ioctl_client_complete).
    virtual void on_ioctl(UMockdevIoctlClient* client) = 0;

private:
    static int dispatch(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);

    UMockdevIoctlBase* base_;
};

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Devices as umockdev's record text; fails the test on a parse error.
    void add(const std::string& records);
    // `handler` answers the ioctls on `devnode` ("/dev/hidraw0"); it must
    // outlive the testbed's use of the node.
    void attach(const std::string& devnode, IoctlHandler& handler);
    // The device at `syspath` ("/devices/...") and everything below it. Its
    // node's handler stays attached, as an unplugged device's driver keeps
    // answering (ENODEV) on descriptors still open: umockdev ends a program
    // whose handler goes while it is connected.
    void remove(const std::string& syspath);
    // The file behind an emulated node, which the test may chmod.
    std::string node_file(const std::string& devnode) const;
    // Descriptors this process holds open on the testbed's device nodes.
    int open_node_descriptors() const;

private:
    UMockdevTestbed* testbed_;
    std::string root_;
};

// Takes file-permission overrides away from the calling thread while it
// lives, so that a node made unreadable with chmod refuses even root, as it
// refuses a user. Threads keep their own capabilities; the rest of the
// process is untouched.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride();
    ~WithoutPermissionOverride();
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
    unsigned saved_effective_[2] = {0, 0};
};

}  // namespace quell::hid::emul
