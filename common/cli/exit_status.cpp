/*
 * Turns an exit status into the short name a summary shows, and holds the fixed help texts that
 * describe the same statuses. A name comes from the table first, then from a rule for signals,
 * then from a plain fallback, so a number outside the table still yields text. The help texts are
 * literals with no link to the switch: a status added or renamed has to be changed by hand in the
 * enum, the switch and the texts. Nothing here keeps state.
 */
#include "common/cli/exit_status.h"

#include "common/stop_signals.h"

namespace quell::cli {

// Takes an int rather than ExitStatus because 128 plus a signal's number has no enumerator. The
// programmer matters for kExitNotFound alone; the other names are the same for both.
std::string status_name(int status, Programmer programmer) {
    switch (status) {
        case kExitOk:
            return "ok";
        case kExitUsage:
            return "bad-command-line";
        case kExitImage:
            return "image-refused";
        case kExitNotFound:
            return programmer == Programmer::Serial ? "port-not-opened" : "device-not-found";
        case kExitInfo:
            return "get-info-failed";
        case kExitInfoText:
            return "info-unparsable";
        case kExitCommand:
            return "command-failed";
        case kExitMismatch:
            return "verify-mismatch";
        case kExitSimulator:
            return "simulator-failed";
        case kExitNotWhole:
            return "not-wholly-programmed";
        case kExitOutput:
            return "log-not-written";
        default:
            break;
    }
    // Strictly above the base, since 128 itself would mean signal 0; it falls through to
    // "status-128". For 143 the difference is 15, which is looked up by name. A number without a
    // name, say 72 from 200, becomes "interrupted-signal-72".
    if (status > kExitSignalBase) {
        if (const char* name = stop_signals::name(status - kExitSignalBase)) {
            return std::string("interrupted-") + name;
        }
        return "interrupted-signal-" + std::to_string(status - kExitSignalBase);
    }
    // Reached by numbers neither in the table nor above 128, for example 11 as "status-11".
    return "status-" + std::to_string(status);
}

// The view points at a string literal, so it stays valid for the whole run and nobody frees it.
std::string_view exit_status_help() {
    return "exit status (uartprog-cli and hidprog-cli alike):\n"
           "  0  the action completed: a burn programmed and verified; an update, erase,\n"
           "     write, read, verify, exit-isp or reconnect showed its success message\n"
           "     (an update also when only its exit command failed, which it shows as\n"
           "     success); open printed the CRC; the listings printed their output\n"
           "  1  bad command line, or a log folder or file, or the --json file, that\n"
           "     cannot be made; a serial range outside the part's flash (read,\n"
           "     blank-check, erase-pages)\n"
           "  2  the image was refused before anything was sent: it could not be opened,\n"
           "     is empty, is too large for the part, does not decode (HEX, S-record,\n"
           "     ELF) or has data below the serial boot loader's start address; a serial\n"
           "     verify's image running past the part's flash from the start address\n"
           "  3  the port or device could not be opened: a named device node that does\n"
           "     not exist, no boot loader found (--all finding none, reconnect and\n"
           "     update timing out, an operation with no device)\n"
           "  4  the serial get-information command failed\n"
           "  5  its information text did not hold two words and a number\n"
           "  6  a command or report failed during the operation (erase, program, read,\n"
           "     the first word's write, exit): it was aborted; a serial read's OUT is\n"
           "     then not written\n"
           "  7  the read-back differed from the image; serial blank-check: a byte that\n"
           "     is not FF\n"
           "  8  the simulated chip could not be started\n"
           "  9  the image was not wholly programmed (serial only): the burn ran to its\n"
           "     end, but the image ran past the end of flash or was under 8 bytes (its\n"
           "     head was not written)\n"
           "  10 standard output, a dump file (a serial read's OUT), a log file or the\n"
           "     --json records could not be made or written (closed, full, a closed\n"
           "     pipe, a link in OUT's place); the action still ran to its end\n";
}

// Only the serial text lists 4, 5 and 9; the other goes from 3 to 6 and from 8 to 10.
std::string_view status_names_help(Programmer programmer) {
    return programmer == Programmer::Serial
               ? "The statuses' names in a production line's summary: 0 ok, 1 bad-command-line,\n"
                 "2 image-refused, 3 port-not-opened, 4 get-info-failed, 5 info-unparsable,\n"
                 "6 command-failed, 7 verify-mismatch, 8 simulator-failed,\n"
                 "9 not-wholly-programmed, 10 log-not-written, 129 interrupted-SIGHUP,\n"
               : "The statuses' names in a production line's summary: 0 ok, 1 bad-command-line,\n"
                 "2 image-refused, 3 device-not-found, 6 command-failed, 7 verify-mismatch,\n"
                 "8 simulator-failed, 10 log-not-written, 129 interrupted-SIGHUP,\n";
}

}  // namespace quell::cli
