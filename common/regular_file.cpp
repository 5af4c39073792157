#include "common/regular_file.h"

namespace quell {

std::int64_t RegularFile::read_start(void* buffer, std::size_t limit) {
    const std::int64_t n = read_at(buffer, limit, 0);
    if (n < 0 || static_cast<std::uint64_t>(n) < limit) return n;
    unsigned char more = 0;
    const std::int64_t past = read_at(&more, 1, limit);
    return past < 0 ? -1 : n + past;
}

}  // namespace quell
