#include "hidprog/win32gui/command_line.h"

#include <string_view>

#include "hidprog/sim/sim_config.h"

namespace quell::hid::win32gui {

namespace {

// "--name=value" split at its '='; the value is empty without one.
bool split(std::string_view argument, std::string_view name, std::string& value) {
    if (!argument.starts_with(name)) return false;
    if (argument.size() == name.size()) return true;
    if (argument[name.size()] != '=') return false;
    value = std::string(argument.substr(name.size() + 1));
    return true;
}

}  // namespace

WindowOptions parse_window_options(const std::vector<std::string>& arguments) {
    WindowOptions o;
    auto fail = [&o](std::string error, int status) {
        o.ask = WindowOptions::Ask::Error;
        o.error = std::move(error);
        o.status = status;
        return o;
    };
    bool help = false;
    bool version = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "-h" || a == "--help" || a == "-?") {
            help = true;
            continue;
        }
        if (a == "-v" || a == "--version") {
            version = true;
            continue;
        }
        if (a == "--simulate") {
            o.simulate = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        std::string_view name;
        for (std::string_view option :
             {std::string_view("--device"), std::string_view("--sim-fault")}) {
            value.clear();
            if (split(a, option, value)) {
                name = option;
                has_value = a.size() > option.size();
                break;
            }
        }
        if (name.empty()) {
            if (a.starts_with("-") && a != "-") return fail("Unknown option '" + a + "'.", 1);
            continue;  // positional arguments are not read, as in the Qt dialog
        }
        if (!has_value) {
            if (i + 1 >= arguments.size()) {
                return fail("Missing value after '" + a + "'.", 1);
            }
            value = arguments[++i];
        }
        if (name == "--device") {
            o.device = value;
        } else {
            o.faults.push_back(value);
        }
    }
    if (help) {
        o.ask = WindowOptions::Ask::Help;
        return o;
    }
    if (version) {
        o.ask = WindowOptions::Ask::Version;
        return o;
    }
    if (!o.faults.empty() && !o.simulate) return fail("--sim-fault needs --simulate", 2);
    return o;
}

std::string help_text(const std::string& name, const quell::Part& part) {
    std::string text = "Usage: " + name + " [options]\n";
    text += "USB HID programmer for the " + std::string(part.name) + " (" +
            std::to_string(part.flash_size / 1024) + " KB)\n\n";
    text +=
        "Options:\n"
        "  -h, --help           Displays help on commandline options.\n"
        "  -v, --version        Displays version information.\n"
        "  --device <PATH>      Consider only the HID device node PATH (it must still be\n"
        "                       the boot loader).\n"
        "  --simulate           Use the simulated boot loader and a simulated USB tree;\n"
        "                       nothing is sent to the machine's devices.\n"
        "  --sim-fault <FAULT>  With --simulate: a fault or decoy of the simulated\n"
        "                       machine, as hidprog-cli takes it (may be repeated):\n";
    text += std::string(quell::hidsim::fault_text_usage());
    if (!text.ends_with('\n')) text += '\n';
    return text;
}

}  // namespace quell::hid::win32gui
