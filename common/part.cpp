#include "common/part.h"

#include <cctype>

namespace quell {

namespace {
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}
}  // namespace

std::optional<Part> find_part(std::string_view name) {
    for (const Part& part : {QUELLARD, QUELLINE}) {
        if (equal_ignoring_case(name, part.name)) return part;
    }
    return std::nullopt;
}

}  // namespace quell
