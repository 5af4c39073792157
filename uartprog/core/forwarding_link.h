// A link around another: every call goes on to the inner link, so a wrapper
// that changes one thing about a link (stops it, watches it, counts it)
// overrides that one method only. The exchange observer is the wrapper's
// own (ComLink::set_exchange_observer), not passed on: isp_exchange tells the
// link it is handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "uartprog/core/com_link.h"

namespace quell::uart {

class ForwardingLink : public ComLink {
public:
    explicit ForwardingLink(ComLink& inner) : inner_(inner) {}

    bool com_open(const std::string& name) override { return inner_.com_open(name); }
    void com_close() override { inner_.com_close(); }
    void com_write(const std::uint8_t* bytes, std::size_t count) override {
        inner_.com_write(bytes, count);
    }
    int com_read(std::uint8_t* buffer, std::size_t count) override {
        return inner_.com_read(buffer, count);
    }
    void com_purge_rx() override { inner_.com_purge_rx(); }
    void com_wait_rx(std::int32_t timeout_us) override { inner_.com_wait_rx(timeout_us); }
    LinkFailure last_failure() const override { return inner_.last_failure(); }
    PortLatency port_latency() const override { return inner_.port_latency(); }
    Clock& clock() const override { return inner_.clock(); }

protected:
    ComLink& inner() const { return inner_; }

private:
    ComLink& inner_;
};

}  // namespace quell::uart
