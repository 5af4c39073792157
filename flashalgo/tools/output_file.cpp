/*
 * Writes a tool's result to standard output or to a file and reports a failure of either as false
 * with a message.
 */
#include "flashalgo/tools/output_file.h"

#include <cstdio>
#include <fstream>

namespace flashalgo {

bool WriteOutput(const std::string& path, std::string_view bytes, std::string& error) {
    if (path == "-") {
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
                             std::fflush(stdout) == 0;
        if (!written) error = "cannot write standard output";
        return written;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a full disk may show only now, in the state
    // tested next.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace flashalgo
