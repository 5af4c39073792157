// The Win32 window program, bound to one part when it is built
// (QUELL_UARTPROG_PART is QUELLARD or QUELLINE).

#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "uartprog/sim/in_process_link.h"
#include "uartprog/win32/com_win32.h"
#include "uartprog/win32gui/command_line.h"
#include "uartprog/win32gui/main.h"
#include "uartprog/win32gui/settings_win32.h"

#ifndef QUELL_UARTPROG_PART
#error "QUELL_UARTPROG_PART must name the part this program is built for"
#endif
#ifndef QUELL_VERSION
#error "QUELL_VERSION must give the project's version"
#endif

namespace {

constexpr const quell::Part& kPart = quell::QUELL_UARTPROG_PART;

using quell::uart::ComLink;
using quell::uart::LinkFailure;
using quell::uart::PortLatency;

// The serial ports, and with --simulate the chip in process under its own
// port name: every call goes to the link of the port opened last.
class PortOrChip final : public ComLink {
public:
    PortOrChip(ComLink& ports, ComLink* chip) : ports_(ports), chip_(chip) {}

    bool com_open(const std::string& name) override {
        current_->com_close();
        current_ =
            chip_ != nullptr && name == quell::uartsim::InProcessLink::kPortName ? chip_ : &ports_;
        return current_->com_open(name);
    }
    void com_close() override { current_->com_close(); }
    void com_write(const std::uint8_t* bytes, std::size_t count) override {
        current_->com_write(bytes, count);
    }
    int com_read(std::uint8_t* buffer, std::size_t count) override {
        return current_->com_read(buffer, count);
    }
    void com_purge_rx() override { current_->com_purge_rx(); }
    void com_wait_rx(std::int32_t timeout_us) override { current_->com_wait_rx(timeout_us); }
    LinkFailure last_failure() const override { return current_->last_failure(); }
    PortLatency port_latency() const override { return current_->port_latency(); }
    quell::Clock& clock() const override { return current_->clock(); }

private:
    ComLink& ports_;
    ComLink* chip_;
    ComLink* current_ = &ports_;
};

}  // namespace

int main(int argc, char* argv[]) {
    // The form scales itself to the screen; the system must not scale it
    // again as a picture.
    SetProcessDPIAware();
    const std::string program =
        quell::uart::win32gui::program_name(quell::uart::win32gui::executable_path());
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const quell::uart::win32gui::CommandLine line =
        quell::uart::win32gui::parse_command_line(arguments, kPart, program, QUELL_VERSION);
    if (!line.text.empty()) {
        quell::uart::win32gui::show_text(line.text, line.status != 0, program);
        return line.status;
    }
    try {
        const std::unique_ptr<ComLink> ports = quell::uart::make_win32_link();
        std::unique_ptr<quell::uartsim::InProcessLink> chip;
        quell::uart::win32gui::TMainFormOptions options;
        options.extra_ports = line.ports;
        if (line.simulate) {
            quell::uartsim::SimConfig config = quell::uartsim::sim_config_for(kPart);
            config.wire_timing = true;  // as slow as the real line, so the log can be watched
            chip = std::make_unique<quell::uartsim::InProcessLink>(config);
            options.simulated_port = quell::uartsim::InProcessLink::kPortName;
        }
        PortOrChip link(*ports, chip.get());
        quell::uart::win32gui::TMainForm form(kPart, link, options);
        return form.run();
    } catch (const std::exception& e) {
        MessageBoxA(nullptr, e.what(), program.c_str(), MB_OK | MB_ICONERROR);
    } catch (...) {
        MessageBoxA(nullptr, "", program.c_str(), MB_OK | MB_ICONERROR);
    }
    return 1;
}
