#include "uartprog/model/ini_text.h"

#include <cstddef>
#include <vector>

namespace quell::uart {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (folded(a[i]) != folded(b[i])) return false;
    }
    return true;
}

// One line of the text: where it begins, and its content without the line
// end.
struct Line {
    std::size_t begin;
    std::size_t end;  // the line end, or the text's end
    std::size_t next;
    std::string_view content;
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    std::size_t at = text.substr(0, kUtf8Mark.size()) == kUtf8Mark ? kUtf8Mark.size() : 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back({at, end, next, text.substr(at, end - at)});
        at = next;
    }
    return lines;
}

// A section's header: "[name]", the name up to the line's last ']', spaces
// around it not part of it.
std::optional<std::string_view> section_name(std::string_view line) {
    line = trimmed(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    const std::size_t close = line.rfind(']');
    if (close == std::string_view::npos || close == 0) return std::nullopt;
    return trimmed(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view name;
    std::optional<std::string_view> value;
};

KeyLine key_line(std::string_view line) {
    line = trimmed(line);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {line, std::nullopt};
    return {trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1))};
}

// Where the section and the key are: the index of the section's header
// line (none for a missing section), of the key's line, and of the
// section's last line that is not blank. Lines before the first header
// belong to no section.
struct Found {
    std::optional<std::size_t> header;
    std::optional<std::size_t> key;
    std::size_t last = 0;
};

Found find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    section = trimmed(section);
    key = trimmed(key);
    Found found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = section_name(lines[i].content)) {
            // Only the first section of the name counts.
            if (found.header) break;
            if (same_name(*name, section)) found.header = found.last = i;
            continue;
        }
        if (!found.header) continue;
        if (!trimmed(lines[i].content).empty()) found.last = i;
        if (!found.key && same_name(key_line(lines[i].content).name, key)) found.key = i;
    }
    return found;
}

}  // namespace

std::optional<std::string> ini_value(std::string_view text, std::string_view section,
                                     std::string_view key) {
    const std::vector<Line> lines = lines_of(text);
    const Found found = find(lines, section, key);
    if (!found.key) return std::nullopt;
    const std::optional<std::string_view> value = key_line(lines[*found.key].content).value;
    if (!value) return std::nullopt;
    std::string_view v = *value;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
}

std::string ini_with_value(std::string_view text, std::string_view section, std::string_view key,
                           std::string_view value) {
    const std::vector<Line> lines = lines_of(text);
    const Found found = find(lines, section, key);
    const std::size_t first_lf = text.find('\n');
    const std::string_view line_end =
        first_lf != std::string_view::npos && first_lf > 0 && text[first_lf - 1] == '\r' ? "\r\n"
                                                                                         : "\n";
    std::string out;
    out.reserve(text.size() + key.size() + value.size() + section.size() + 8);
    const std::string entry = std::string(trimmed(key)) + "=" + std::string(value);

    if (found.key) {
        const Line& line = lines[*found.key];
        // The key as the file spells it.
        const std::string_view name = key_line(line.content).name;
        out.append(text.substr(0, line.begin));
        out.append(name).append("=").append(value);
        const std::size_t cr =
            line.end > line.begin && text[line.end - 1] == '\r' ? line.end - 1 : line.end;
        out.append(text.substr(cr));
        return out;
    }
    if (found.header) {
        const Line& last = lines[found.last];
        out.append(text.substr(0, last.next));
        if (last.next == last.end) out.append(line_end);  // the text's last line had no end
        out.append(entry).append(line_end);
        out.append(text.substr(last.next));
        return out;
    }
    out.append(text);
    if (!out.empty() && out.back() != '\n') out.append(line_end);
    out.append("[").append(trimmed(section)).append("]").append(line_end);
    out.append(entry).append(line_end);
    return out;
}

}  // namespace quell::uart
