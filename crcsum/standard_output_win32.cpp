#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "crcsum/standard_output.h"

namespace crcsum {

bool PrepareStandardOutput() {
    // The texts keep their own line ends: in text mode the C runtime would
    // write CR LF for each LF, and a script comparing bytes would differ.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Nothing else to do. Windows has no SIGPIPE: a write to a pipe whose
    // reader went away fails by itself, and without a standard output handle
    // every write fails too (the image is opened for reading only, should it
    // ever get descriptor 1).
    return true;
}

}  // namespace crcsum
