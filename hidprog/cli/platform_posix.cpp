// hidprog-cli's platform pieces on Linux: file descriptors, the hidraw
// transport and the libusb walk, device nodes by their real path.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/console.h"
#include "common/fleet.h"
#include "hidprog/cli/platform.h"
#include "hidprog/linux/linux_hid.h"

namespace quell::hid::cli {

namespace {

// hidapi keeps its error text in one process-wide variable that every
// listing rewrites, so a production line's boards take turns to list the
// machine's nodes; everything else of each board's transport is its own.
class SharedListingTransport final : public ForwardingTransport {
public:
    explicit SharedListingTransport(std::unique_ptr<HidrawTransport> inner)
        : ForwardingTransport(*inner), own_(std::move(inner)) {}
    const HidrawTransport& hidraw() const { return *own_; }

    bool enumerate(std::vector<HidInterface>& interfaces) override {
        static std::mutex listing;
        const std::lock_guard lock(listing);
        return ForwardingTransport::enumerate(interfaces);
    }

private:
    std::unique_ptr<HidrawTransport> own_;
};

}  // namespace

// A standard stream that was closed at start must not hand its number to
// the next file opened (a dump would then receive the messages): each gets
// /dev/null read-only, so writes to it still fail and are noticed.
void prepare_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    quell::console::prepare_standard_streams();
}

BoardPlatform MachinePlatform() {
    auto shared = std::make_unique<SharedListingTransport>(make_hidraw_transport());
    const HidrawTransport* hidraw = &shared->hidraw();
    BoardPlatform p;
    p.transport = std::move(shared);
    p.walk = make_libusb_chip_walk();
    p.nodes_denied = [hidraw] { return hidraw->nodes_denied(); };
    return p;
}

// A udev symlink names the same node the listing gives.
std::string listed_node(const std::string& device, HidTransport&) {
    char resolved[PATH_MAX];
    if (realpath(device.c_str(), resolved) != nullptr) return resolved;
    return device;
}

std::string node_key(std::string_view node) { return std::string(node); }

std::string board_log_file_name(std::string_view board) {
    return quell::fleet::log_file_name(board);
}

std::string log_file_key(std::string_view file_name) { return std::string(file_name); }

const char* ChipCountAccess() {
    return "it needs write access to /dev/bus/usb; the update does not";
}

const HelpWords& Help() {
    static const HelpWords words{
        "  device prints them, go to DIR/NAME-TIME-RUN.log, NAME being the node with\n"
        "  every / made _ (/dev/hidraw3: _dev_hidraw3) or board-K. What the single\n",
        "  129, 130, 143\n"
        "     interrupted by SIGHUP, SIGINT or SIGTERM (128 + the signal's number): the\n"
        "     operation stopped at the next report and is not done\n",
        "130 interrupted-SIGINT, 143 interrupted-SIGTERM.\n",
    };
    return words;
}

}  // namespace quell::hid::cli
