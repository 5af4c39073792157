// The errno number for a Windows error code, so that the callers report
// failures the same way on both platforms (strerror, the same tests).
#pragma once

namespace quell {

// ENOENT, EACCES, EINVAL, ENOSPC, ...; EIO for a code without a counterpart.
int errno_from_win32_error(unsigned long error);

}  // namespace quell
