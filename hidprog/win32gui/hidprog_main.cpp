// The dialog program on Windows, bound to one part when it is built
// (QUELL_HIDPROG_PART is QUELLARD or QUELLINE). A window program: --help and
// --version go to standard output when it has one (a pipe, a file, a
// console), otherwise into a message box.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/part.h"
#include "hidprog/model/isp_dlg_model.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"
#include "hidprog/win32gui/command_line.h"
#include "hidprog/win32gui/isp_app.h"

// After the core's headers, whose names windows.h would make macros.
#include <windows.h>

#ifndef QUELL_HIDPROG_PART
#error "QUELL_HIDPROG_PART must name the part this program is built for"
#endif

namespace {

constexpr const quell::Part& kPart = quell::QUELL_HIDPROG_PART;

// The file and product version of the program, as its version resource.
constexpr const char* kVersion = "1.1.5.0";

std::string program_name() {
    std::vector<char> path(MAX_PATH);
    const DWORD got = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return quell::hid::model::application_name_for(std::string(path.data(), got));
}

// The whole text to a standard handle; false when it could not be written
// (or there is none, and a box showed it instead).
bool write_to(DWORD which, const std::string& text, UINT box_icon) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        MessageBoxA(nullptr, text.c_str(), program_name().c_str(), MB_OK | box_icon);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 65536));
        if (!WriteFile(handle, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            return false;
        }
        done += wrote;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const quell::hid::win32gui::WindowOptions line =
        quell::hid::win32gui::parse_window_options(arguments);
    using Ask = quell::hid::win32gui::WindowOptions::Ask;
    switch (line.ask) {
        case Ask::Help:
            return write_to(STD_OUTPUT_HANDLE,
                            quell::hid::win32gui::help_text(program_name(), kPart),
                            MB_ICONINFORMATION)
                       ? 0
                       : 1;
        case Ask::Version:
            return write_to(STD_OUTPUT_HANDLE, program_name() + " " + kVersion + "\n",
                            MB_ICONINFORMATION)
                       ? 0
                       : 1;
        case Ask::Error:
            write_to(STD_ERROR_HANDLE, line.error + "\n", MB_ICONERROR);
            return line.status;
        case Ask::Dialog:
            break;
    }

    CIspDlgOptions options;
    options.device = line.device;

    // Declared before the dialog runs so that they outlive it.
    std::unique_ptr<quell::hidsim::SimulatedHidTransport> sim_transport;
    std::unique_ptr<quell::hidsim::SimulatedChipWalk> sim_walk;
    if (line.simulate) {
        quell::hidsim::SimConfig config;
        config.flash_size = static_cast<std::uint32_t>(kPart.flash_size);
        for (const std::string& fault : line.faults) {
            std::string error;
            if (!quell::hidsim::apply_fault_text(fault, config, error)) {
                write_to(STD_ERROR_HANDLE, "--sim-fault " + fault + ": " + error + "\n",
                         MB_ICONERROR);
                return 2;
            }
        }
        sim_transport =
            std::make_unique<quell::hidsim::SimulatedHidTransport>(config, quell::system_clock());
        sim_walk = std::make_unique<quell::hidsim::SimulatedChipWalk>();
        options.transport = sim_transport.get();
        options.walk = sim_walk.get();
    }

    CIspApp app;
    app.InitInstance(kPart, options);
    return app.exit_status();
}
