// The ports of a production line: read from a --ports-from file, and checked
// for ports that would be burned twice at once or share one log file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quell::uart::cli {

// One port a line. Blank lines and lines whose first non-blank character is
// '#' are skipped; spaces and tabs around a port (and the CR of a CRLF line
// end) are not part of it. The file is outside input: only a regular file of
// at most kMaxPortsFileBytes is read, opened without waiting (a FIFO would
// block until a writer came). nullopt, with `error` saying why, otherwise.
std::optional<std::vector<std::string>> read_ports_file(const std::string& path,
                                                        std::string& error);

// Why these ports cannot be burned side by side, if they cannot: one given
// twice, by the same name or by two names of one device (two burns on one
// port would garble each other), or two whose log files would be one. A port
// that does not exist (yet: --wait) is compared by name only.
std::optional<std::string> conflicting_ports(const std::vector<std::string>& ports);

}  // namespace quell::uart::cli
