#include "uartprog/model/stoppable_link.h"

namespace quell::uart {

bool StoppableLink::com_open(const std::string& name) {
    // Not worth opening a port only to close it again at once.
    if (stop_asked()) return false;
    stopped_ = false;
    return inner().com_open(name);
}

void StoppableLink::com_write(const std::uint8_t* bytes, std::size_t count) {
    // Looked at as a request goes out, never in the middle of its reply.
    if (stopped_ || stop_asked()) {
        stopped_ = true;
        return;
    }
    inner().com_write(bytes, count);
}

int StoppableLink::com_read(std::uint8_t* buffer, std::size_t count) {
    // A negative count ends the exchange at once.
    if (stopped_) return -1;
    return inner().com_read(buffer, count);
}

void StoppableLink::com_purge_rx() {
    if (!stopped_) inner().com_purge_rx();
}

void StoppableLink::com_wait_rx(std::int32_t timeout_us) {
    if (!stopped_) inner().com_wait_rx(timeout_us);
}

}  // namespace quell::uart
