/*
 * Turns the program's arguments into a CommandLine and puts text in front of the user. The parser
 * does no output itself: help, version and refusals come back as text with a status, 0 or 1, and
 * show_text() can then deliver such text. Arguments are read left to right, and the first one that
 * yields text ends the parse.
 */
#include "uartprog/win32gui/command_line.h"

#include <windows.h>

namespace quell::uart::win32gui {

CommandLine parse_command_line(const std::vector<std::string>& arguments, const Part& part,
                               const std::string& program, const std::string& version) {
    CommandLine line;
    // Returns a copy of line, so ports and the simulate flag gathered before the bad argument stay
    // in the result.
    auto refuse = [&line](const std::string& why) {
        line.text = why + "\n";
        line.status = 1;
        return line;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "-h" || a == "--help" || a == "-?") {
            line.text = "Usage: " + program + " [options]\n" + "Serial programmer for the " +
                        std::string(part.name) + " (" + std::to_string(part.flash_size / 1024) +
                        " KB)\n\n"
                        "Options:\n"
                        "  -h, --help     Displays help on commandline options.\n"
                        "  -v, --version  Displays version information.\n"
                        "  --port <PATH>  Also offer the serial port PATH (may be repeated).\n"
                        "  --simulate     Start a simulated chip in this process and select its\n"
                        "                 port.\n";
            line.status = 0;
            return line;
        }
        if (a == "-v" || a == "--version") {
            line.text = program + " " + version + "\n";
            line.status = 0;
            return line;
        }
        if (a == "--simulate") {
            line.simulate = true;
        } else if (a == "--port") {
            if (i + 1 == arguments.size()) return refuse("Missing value after '--port'.");
            // Takes the next argument whatever it looks like: "--port --simulate" adds a port
            // named "--simulate".
            line.ports.push_back(arguments[++i]);
        } else if (a.rfind("--port=", 0) == 0) {
            line.ports.push_back(a.substr(7));
        } else if (a.size() > 1 && a[0] == '-') {
            // Names the option without its dashes: "--foo" gives "foo", "-x" gives "x", and a bare
            // "--" gives "-".
            const std::size_t dashes = a.size() > 2 && a[1] == '-' ? 2 : 1;
            return refuse("Unknown option '" + a.substr(dashes) + "'.");
        }
        // Other words are no options; the window has no use for them.
    }
    return line;
}

void show_text(const std::string& text, bool error, const std::string& program) {
    const HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD written = 0;
    // A windowed program may have no standard handles; a null or invalid handle, or a failed
    // write, leads to the message box.
    if (out != nullptr && out != INVALID_HANDLE_VALUE &&
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0) {
        return;
    }
    MessageBoxA(nullptr, text.c_str(), program.c_str(), error ? MB_OK | MB_ICONERROR : MB_OK);
}

}  // namespace quell::uart::win32gui
