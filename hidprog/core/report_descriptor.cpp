#include "hidprog/core/report_descriptor.h"

#include <array>
#include <bitset>
#include <optional>
#include <utility>

// The counts follow what Windows' parser gave real devices: per top-level
// application collection, per report type, every report ID of it carries its
// ID byte, even where the descriptor declares no IDs; a report ID used by two
// collections is counted in each from its own items only. Items of a kind we
// do not know are refused rather than skipped: an unknown main item may take
// report bits and an unknown global or local may change what the next main
// item means, so any count past them could be wrong.

namespace quell::hid {

namespace {

// Limits on what a hostile descriptor can make the parser hold. Real devices
// stay far below them: a few levels of nesting, a push or two, a few dozen
// usages before one main item.
constexpr std::size_t kMaxCollectionDepth = 32;
constexpr std::size_t kMaxGlobalStack = 16;
constexpr std::size_t kMaxUsagesPerItem = 1024;

// Every count of the summary is 16 bits wide; so is each report's length.
constexpr std::uint64_t kMaxCount = 0xFFFF;
constexpr std::uint64_t kMaxReportBits = std::uint64_t{0xFFFF} * 8;
constexpr std::uint64_t kReportIdBits = 8;

constexpr unsigned kApplication = 1;

enum ReportType { kInput = 0, kOutput = 1, kFeature = 2 };
constexpr std::array<const char*, 3> kReportTypeName = {"input", "output", "feature"};

std::string hex(std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        text += kDigits[(value >> static_cast<unsigned>(shift)) & 0xFu];
    return text;
}

struct Globals {
    std::uint32_t usage_page = 0;
    std::uint32_t report_size = 0;
    std::uint32_t report_id = 0;  // 0 until the descriptor declares one
    std::uint32_t report_count = 0;
    // Logical and physical extents, unit and exponent are taken and kept
    // with Push and Pop, but no field of the summary depends on them.
};

// A usage or usage range as declared; the usage page of a one- or two-byte
// usage is the one current when the main item comes, so it is resolved there.
struct DeclaredUsage {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool min_extended = false;
    bool max_extended = false;
    bool range = false;
    // The second and later usages of one delimiter set name the same control
    // as the first: a cap of their own, but no data index of their own.
    bool alias = false;
    std::size_t offset = 0;  // of the item that declared or completed it
};

struct PendingBound {
    std::uint32_t value = 0;
    bool extended = false;
    std::size_t offset = 0;
};

// What one top-level application collection adds up to while it is open.
struct Totals {
    HidCaps caps;
    std::array<std::array<std::uint64_t, 256>, 3> bits{};  // per type and report ID
    std::array<std::bitset<256>, 3> present;
    std::array<std::uint64_t, 3> button_caps{};
    std::array<std::uint64_t, 3> value_caps{};
    std::array<std::uint64_t, 3> data_indices{};
    std::uint64_t link_nodes = 0;
};

class Parser {
public:
    Parser(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool run(std::vector<HidCaps>& records, DescriptorError& error);

private:
    bool fail(std::size_t offset, const std::string& what) {
        error_.offset = offset;
        error_.what = "item at offset " + std::to_string(offset) + ": " + what;
        return false;
    }

    bool take_item(std::size_t& pos);
    bool main_item(std::size_t at, unsigned tag, std::uint32_t value);
    bool global_item(std::size_t at, unsigned tag, std::uint32_t value);
    bool local_item(std::size_t at, unsigned tag, std::uint32_t value, bool extended);

    bool resolve_locals(std::vector<std::pair<DeclaredUsage, std::uint64_t>>& out);
    bool report_item(std::size_t at, ReportType type, std::uint32_t flags);
    bool open_collection(std::size_t at, std::uint32_t type);
    bool close_collection(std::size_t at);
    void clear_locals();

    const std::uint8_t* data_;
    std::size_t size_;
    DescriptorError error_;
    std::vector<HidCaps> records_;

    Globals globals_;
    std::vector<Globals> global_stack_;

    std::vector<DeclaredUsage> usages_;
    std::optional<PendingBound> pending_min_;
    std::optional<PendingBound> pending_max_;
    bool in_delimiter_ = false;
    bool delimiter_has_usage_ = false;
    std::size_t delimiter_offset_ = 0;

    std::vector<std::size_t> open_collections_;  // offsets of their Collection items
    // Set while a top-level application collection is open; a top-level
    // collection of another type gives no record and counts nowhere.
    std::optional<Totals> totals_;
};

bool Parser::run(std::vector<HidCaps>& records, DescriptorError& error) {
    records.clear();
    if (size_ == 0) {
        error = {0, "the descriptor is empty"};
        return false;
    }
    std::size_t pos = 0;
    while (pos < size_) {
        if (!take_item(pos)) {
            error = error_;
            return false;
        }
    }
    if (!open_collections_.empty()) {
        const std::size_t at = open_collections_.back();
        fail(at, "collection is never closed (the descriptor ends first)");
        error = error_;
        return false;
    }
    if (records_.empty()) {
        error = {0, "the descriptor declares no top-level application collection"};
        return false;
    }
    records = std::move(records_);
    return true;
}

bool Parser::take_item(std::size_t& pos) {
    const std::size_t at = pos;
    const std::size_t left = size_ - pos;
    const std::uint8_t prefix = data_[pos];

    if (prefix == 0xFE) {
        // Long items carry no meaning for the summary; only their size matters.
        if (left < 3)
            return fail(at, "long item runs past the end (needs at least 3 bytes, " +
                                std::to_string(left) + " left)");
        const std::size_t need = 3 + std::size_t{data_[pos + 1]};
        if (left < need)
            return fail(at, "long item runs past the end (needs " + std::to_string(need) +
                                " bytes, " + std::to_string(left) + " left)");
        pos += need;
        return true;
    }

    const unsigned size_code = prefix & 0x3u;
    const std::size_t data_size = size_code == 3 ? 4 : size_code;
    if (left < 1 + data_size)
        return fail(at, "short item runs past the end (needs " + std::to_string(1 + data_size) +
                            " bytes, " + std::to_string(left) + " left)");
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < data_size; ++i)
        value |= std::uint32_t{data_[pos + 1 + i]} << (8 * i);
    pos += 1 + data_size;

    const unsigned type = (prefix >> 2) & 0x3u;
    const unsigned tag = prefix >> 4;
    switch (type) {
        case 0:
            return main_item(at, tag, value);
        case 1:
            return global_item(at, tag, value);
        case 2:
            return local_item(at, tag, value, data_size == 4);
        default:
            return fail(at, "reserved item type (prefix byte " + hex(prefix, 2) + ")");
    }
}

bool Parser::main_item(std::size_t at, unsigned tag, std::uint32_t value) {
    if (in_delimiter_)
        return fail(at, "main item inside the delimiter set opened at offset " +
                            std::to_string(delimiter_offset_));
    if (pending_min_) return fail(pending_min_->offset, "usage minimum without a usage maximum");
    if (pending_max_) return fail(pending_max_->offset, "usage maximum without a usage minimum");

    bool ok = true;
    switch (tag) {
        case 0x8:
            ok = report_item(at, kInput, value);
            break;
        case 0x9:
            ok = report_item(at, kOutput, value);
            break;
        case 0xB:
            ok = report_item(at, kFeature, value);
            break;
        case 0xA:
            ok = open_collection(at, value);
            break;
        case 0xC:
            ok = close_collection(at);
            break;
        default:
            return fail(at, "unknown main item (prefix byte " + hex(data_[at], 2) + ")");
    }
    clear_locals();
    return ok;
}

bool Parser::global_item(std::size_t at, unsigned tag, std::uint32_t value) {
    switch (tag) {
        case 0x0:
            if (value > 0xFFFF) return fail(at, "usage page " + hex(value, 8) + " above 0xFFFF");
            globals_.usage_page = value;
            return true;
        case 0x1:  // logical minimum
        case 0x2:  // logical maximum
        case 0x3:  // physical minimum
        case 0x4:  // physical maximum
        case 0x5:  // unit exponent
        case 0x6:  // unit
            return true;
        case 0x7:
            globals_.report_size = value;
            return true;
        case 0x8:
            if (value == 0) return fail(at, "report ID 0 is reserved");
            if (value > 0xFF) return fail(at, "report ID " + std::to_string(value) + " above 255");
            globals_.report_id = value;
            return true;
        case 0x9:
            globals_.report_count = value;
            return true;
        case 0xA:
            if (global_stack_.size() == kMaxGlobalStack)
                return fail(
                    at, "push beyond " + std::to_string(kMaxGlobalStack) + " saved global states");
            global_stack_.push_back(globals_);
            return true;
        case 0xB:
            if (global_stack_.empty()) return fail(at, "pop without a matching push");
            globals_ = global_stack_.back();
            global_stack_.pop_back();
            return true;
        default:
            return fail(at, "unknown global item (prefix byte " + hex(data_[at], 2) + ")");
    }
}

bool Parser::local_item(std::size_t at, unsigned tag, std::uint32_t value, bool extended) {
    const auto room = [&]() {
        if (usages_.size() < kMaxUsagesPerItem) return true;
        return fail(
            at, "more than " + std::to_string(kMaxUsagesPerItem) + " usages before one main item");
    };
    switch (tag) {
        case 0x0: {  // usage
            if (!room()) return false;
            DeclaredUsage usage;
            usage.min = usage.max = value;
            usage.min_extended = usage.max_extended = extended;
            usage.alias = in_delimiter_ && delimiter_has_usage_;
            usage.offset = at;
            usages_.push_back(usage);
            if (in_delimiter_) delimiter_has_usage_ = true;
            return true;
        }
        case 0x1:    // usage minimum
        case 0x2: {  // usage maximum
            const bool is_min = tag == 0x1;
            if (in_delimiter_)
                return fail(at, "usage range inside a delimiter set (ranges cannot be aliased)");
            std::optional<PendingBound>& mine = is_min ? pending_min_ : pending_max_;
            std::optional<PendingBound>& other = is_min ? pending_max_ : pending_min_;
            if (mine)
                return fail(at, std::string("second usage ") + (is_min ? "minimum" : "maximum") +
                                    " before the range's other end");
            if (!other) {
                mine = PendingBound{value, extended, at};
                return true;
            }
            if (!room()) return false;
            const PendingBound low = is_min ? PendingBound{value, extended, at} : *other;
            const PendingBound high = is_min ? *other : PendingBound{value, extended, at};
            DeclaredUsage usage;
            usage.min = low.value;
            usage.max = high.value;
            usage.min_extended = low.extended;
            usage.max_extended = high.extended;
            usage.range = true;
            usage.offset = at;
            usages_.push_back(usage);
            other.reset();
            return true;
        }
        case 0x3:  // designator index
        case 0x4:  // designator minimum
        case 0x5:  // designator maximum
        case 0x7:  // string index
        case 0x8:  // string minimum
        case 0x9:  // string maximum
            return true;
        case 0xA:
            if (value == 1) {
                if (in_delimiter_)
                    return fail(at, "delimiter set opened inside the one opened at offset " +
                                        std::to_string(delimiter_offset_));
                in_delimiter_ = true;
                delimiter_has_usage_ = false;
                delimiter_offset_ = at;
                return true;
            }
            if (value == 0) {
                if (!in_delimiter_) return fail(at, "delimiter close without an open");
                in_delimiter_ = false;
                return true;
            }
            return fail(at, "delimiter value " + std::to_string(value) + " is neither 0 nor 1");
        default:
            return fail(at, "unknown local item (prefix byte " + hex(data_[at], 2) + ")");
    }
}

void Parser::clear_locals() {
    usages_.clear();
    pending_min_.reset();
    pending_max_.reset();
    in_delimiter_ = false;
}

// Gives each declared usage its full 32-bit value (page in the high half)
// and the number of data indices it takes.
bool Parser::resolve_locals(std::vector<std::pair<DeclaredUsage, std::uint64_t>>& out) {
    out.clear();
    out.reserve(usages_.size());
    const std::uint32_t page = globals_.usage_page << 16;
    for (DeclaredUsage usage : usages_) {
        if (!usage.min_extended) usage.min = page | (usage.min & 0xFFFF);
        if (!usage.max_extended) usage.max = page | (usage.max & 0xFFFF);
        if ((usage.min >> 16) != (usage.max >> 16))
            return fail(usage.offset, "usage range spans two usage pages (" +
                                          hex(usage.min >> 16, 4) + " and " +
                                          hex(usage.max >> 16, 4) + ")");
        if (usage.min > usage.max)
            return fail(usage.offset, "usage minimum " + hex(usage.min & 0xFFFF, 4) +
                                          " above usage maximum " + hex(usage.max & 0xFFFF, 4));
        out.emplace_back(usage, std::uint64_t{usage.max} - usage.min + 1);
    }
    return true;
}

bool Parser::report_item(std::size_t at, ReportType type, std::uint32_t flags) {
    const char* name = kReportTypeName[type];
    if (open_collections_.empty())
        return fail(at, std::string(name) + " item outside any collection");
    std::vector<std::pair<DeclaredUsage, std::uint64_t>> usages;
    if (!resolve_locals(usages)) return false;
    if (!totals_ || globals_.report_count == 0) return true;

    Totals& totals = *totals_;
    const std::uint32_t id = globals_.report_id;
    const std::uint64_t item_bits = std::uint64_t{globals_.report_size} * globals_.report_count;
    const std::uint64_t before = totals.bits[type][id];
    if (item_bits > kMaxReportBits - kReportIdBits - before) {
        std::string report = std::string(name) + " report";
        if (id != 0) report += " " + std::to_string(id);
        return fail(at, "report size " + std::to_string(globals_.report_size) + " x report count " +
                            std::to_string(globals_.report_count) + " makes " + report +
                            " longer than 65535 bytes");
    }
    totals.bits[type][id] = before + item_bits;
    totals.present[type].set(id);

    const bool is_array = (flags & 0x2u) == 0;
    const bool button = is_array || globals_.report_size == 1;
    std::uint64_t& caps = button ? totals.button_caps[type] : totals.value_caps[type];
    for (const auto& [usage, indices] : usages) {
        caps += 1;
        if (!usage.alias) totals.data_indices[type] += indices;
    }
    if (caps > kMaxCount)
        return fail(at, "the collection has more than 65535 " + std::string(name) +
                            (button ? " button" : " value") + " caps");
    if (totals.data_indices[type] > kMaxCount)
        return fail(at,
                    "the collection has more than 65535 " + std::string(name) + " data indices");
    return true;
}

bool Parser::open_collection(std::size_t at, std::uint32_t type) {
    if (open_collections_.size() == kMaxCollectionDepth)
        return fail(at, "collections nested deeper than " + std::to_string(kMaxCollectionDepth));
    std::vector<std::pair<DeclaredUsage, std::uint64_t>> usages;
    if (!resolve_locals(usages)) return false;

    if (open_collections_.empty() && type == kApplication) {
        totals_.emplace();
        // A collection names itself by its first usage; for a range, its minimum.
        const std::uint32_t usage =
            usages.empty() ? globals_.usage_page << 16 : usages.front().first.min;
        totals_->caps.UsagePage = static_cast<std::uint16_t>(usage >> 16);
        totals_->caps.Usage = static_cast<std::uint16_t>(usage & 0xFFFF);
    }
    open_collections_.push_back(at);
    if (totals_) {
        totals_->link_nodes += 1;
        if (totals_->link_nodes > kMaxCount)
            return fail(at, "the collection holds more than 65535 collections");
    }
    return true;
}

bool Parser::close_collection(std::size_t at) {
    if (open_collections_.empty()) return fail(at, "end collection without an open collection");
    std::vector<std::pair<DeclaredUsage, std::uint64_t>> usages;
    if (!resolve_locals(usages)) return false;
    open_collections_.pop_back();
    if (!open_collections_.empty() || !totals_) return true;

    Totals& totals = *totals_;
    HidCaps& caps = totals.caps;
    std::array<std::uint16_t, 3> lengths{};
    for (std::size_t type = 0; type < 3; ++type) {
        std::uint64_t longest = 0;
        for (std::size_t id = 0; id < 256; ++id) {
            if (!totals.present[type].test(id)) continue;
            const std::uint64_t bits = kReportIdBits + totals.bits[type][id];
            if (bits > longest) longest = bits;
        }
        lengths[type] = static_cast<std::uint16_t>((longest + 7) / 8);
    }
    const auto narrow = [](std::uint64_t n) { return static_cast<std::uint16_t>(n); };
    caps.InputReportByteLength = lengths[kInput];
    caps.OutputReportByteLength = lengths[kOutput];
    caps.FeatureReportByteLength = lengths[kFeature];
    caps.NumberLinkCollectionNodes = narrow(totals.link_nodes);
    caps.NumberInputButtonCaps = narrow(totals.button_caps[kInput]);
    caps.NumberInputValueCaps = narrow(totals.value_caps[kInput]);
    caps.NumberInputDataIndices = narrow(totals.data_indices[kInput]);
    caps.NumberOutputButtonCaps = narrow(totals.button_caps[kOutput]);
    caps.NumberOutputValueCaps = narrow(totals.value_caps[kOutput]);
    caps.NumberOutputDataIndices = narrow(totals.data_indices[kOutput]);
    caps.NumberFeatureButtonCaps = narrow(totals.button_caps[kFeature]);
    caps.NumberFeatureValueCaps = narrow(totals.value_caps[kFeature]);
    caps.NumberFeatureDataIndices = narrow(totals.data_indices[kFeature]);
    records_.push_back(caps);
    totals_.reset();
    return true;
}

}  // namespace

bool parse_report_descriptor(const std::uint8_t* data, std::size_t size,
                             std::vector<HidCaps>& collections, DescriptorError& error) {
    if (data == nullptr) size = 0;
    Parser parser(data, size);
    return parser.run(collections, error);
}

std::string format_caps(const HidCaps& caps) {
    const std::pair<const char*, std::uint16_t> fields[] = {
        {"UsagePage", caps.UsagePage},
        {"Usage", caps.Usage},
        {"InputReportByteLength", caps.InputReportByteLength},
        {"OutputReportByteLength", caps.OutputReportByteLength},
        {"FeatureReportByteLength", caps.FeatureReportByteLength},
        {"NumberLinkCollectionNodes", caps.NumberLinkCollectionNodes},
        {"NumberInputButtonCaps", caps.NumberInputButtonCaps},
        {"NumberInputValueCaps", caps.NumberInputValueCaps},
        {"NumberInputDataIndices", caps.NumberInputDataIndices},
        {"NumberOutputButtonCaps", caps.NumberOutputButtonCaps},
        {"NumberOutputValueCaps", caps.NumberOutputValueCaps},
        {"NumberOutputDataIndices", caps.NumberOutputDataIndices},
        {"NumberFeatureButtonCaps", caps.NumberFeatureButtonCaps},
        {"NumberFeatureValueCaps", caps.NumberFeatureValueCaps},
        {"NumberFeatureDataIndices", caps.NumberFeatureDataIndices},
    };
    std::string text;
    for (const auto& [key, value] : fields)
        text += std::string(key) + " = " + std::to_string(value) + "\n";
    return text;
}

}  // namespace quell::hid
