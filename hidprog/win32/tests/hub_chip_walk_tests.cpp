// The walk over the hub drivers, fed hub trees through the driver
// interface: every request it sends (code and input bytes), what it counts,
// and what it does with answers that are short, odd, oversize or looping.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hidprog/win32/hub_chip_walk.h"

namespace quell::hid {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the driver does with one request: fail it, or write `data` into the
// buffer (descriptor requests after their 12-byte header, as the driver
// keeps the request in front of the answer) and say how many bytes came
// back: what it wrote, unless `claimed` says otherwise.
struct Reply {
    // When set, the request returns nothing, and `data` and `claimed` go unused.
    bool fails = false;
    Bytes data;
    // Changes the count alone, not the bytes written. In a descriptor reply it includes the
    // 12-byte header, so 11 means that even the header did not come back whole.
    std::optional<std::size_t> claimed;
};

Reply fails() { return Reply{true, {}, {}}; }
// Data longer than the buffer is cut to fit by the driver, so one reply can serve both name
// requests: the 14-byte ROOT record gives 6 bytes to the first and all 14 to the second.
Reply writes(Bytes data, std::optional<std::size_t> claimed = std::nullopt) {
    return Reply{false, std::move(data), claimed};
}

void put_le32(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Adds no terminator. Callers that want one put it in the text, which lets a test leave it out.
void put_units(Bytes& bytes, std::u16string_view text) {
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
}

// USB_ROOT_HUB_NAME: ActualLength, then the name and its terminator.
Reply root_hub_name(std::u16string_view name) {
    Bytes record;
    // The 4 is ActualLength's own size and the + 1 is the terminator: ROOT gives 4 + 2 * 5 = 14,
    // the buffer size the walk then uses for its second request.
    put_le32(record, static_cast<std::uint32_t>(4 + 2 * (name.size() + 1)));
    put_units(record, name);
    // The explicit length keeps the NUL. A view made from the literal alone would measure up to
    // the first NUL and be empty.
    put_units(record, std::u16string_view(u"\0", 1));
    return writes(record);
}

// USB_NODE_CONNECTION_NAME: ConnectionIndex, ActualLength, the name.
Bytes connection_name_record(std::uint32_t port, std::uint32_t actual_length,
                             std::u16string_view units) {
    // The length is written as given, not worked out from the units, so a test can state one that
    // disagrees with the bytes that follow.
    Bytes record;
    put_le32(record, port);
    put_le32(record, actual_length);
    put_units(record, units);
    return record;
}

// The consistent form of the record: terminated, with a matching length. HUB1 gives 8 + 2 * 5 =
// 18.
Reply connection_name(std::uint32_t port, std::u16string_view name) {
    std::u16string terminated(name);
    terminated.push_back(u'\0');
    return writes(connection_name_record(
        port, static_cast<std::uint32_t>(8 + 2 * terminated.size()), terminated));
}

// USB_NODE_INFORMATION of a hub with `ports` ports.
Reply node_information(std::uint8_t ports) {
    // The walk reads just the port count at offset 6, and only when more than 6 bytes came back.
    // The other bytes have no effect on it.
    Bytes record(kNodeInformationSize, 0);
    record[4] = 71;  // bDescriptorLength of the hub descriptor inside it
    record[5] = 0x29;
    record[6] = ports;
    return writes(record);
}

// USB_NODE_CONNECTION_INFORMATION, its 35 fixed bytes (no open pipes).
Reply connection(std::uint32_t status, bool hub = false, std::size_t size = 35) {
    // The fixed part is built whole before `size` is applied, so a size of 34 cuts off the last
    // byte of the status, which sits at 31 to 34, and the walk skips the port.
    Bytes record(35, 0);
    record[24] = hub ? 1 : 0;
    for (std::size_t i = 0; i < 4; ++i) {
        record[31 + i] = static_cast<std::uint8_t>(status >> (8 * i));
    }
    record.resize(size);
    return writes(record);
}
// Of these three, only kConnected equals the status for which the walk asks a device that is not a
// hub for its string.
constexpr std::uint32_t kNoDevice = 0;
constexpr std::uint32_t kConnected = 1;
constexpr std::uint32_t kFailedEnumeration = 2;

// The first byte counts the two header bytes as well: QUELLARD has 8 units, so 2 + 16 = 18. The
// length must fit one byte, which limits the text to 126 units. There is no terminator.
Bytes string_descriptor(std::u16string_view text) {
    Bytes bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    put_units(bytes, text);
    return bytes;
}
Reply answers(std::u16string_view text) { return writes(string_descriptor(text)); }

// By default the connection answer succeeds with no bytes, which is short of the 35 the walk
// needs, so a port left as it is gets skipped. The other two requests fail unless a test sets
// them.
struct Port {
    Reply connection = writes({});
    Reply descriptor = fails();
    Reply name = fails();
    // The answer to the second name request, where it differs from the first.
    std::optional<Reply> name_again;
};

Port device_port(Reply connection_answer, Reply descriptor = fails()) {
    Port port;
    port.connection = std::move(connection_answer);
    port.descriptor = std::move(descriptor);
    return port;
}

// Leaves the descriptor request failing. Without `again`, the same name reply serves both the
// length request and the request for the whole record.
Port hub_port(Reply connection_answer, Reply name, std::optional<Reply> again = std::nullopt) {
    Port port;
    port.connection = std::move(connection_answer);
    port.name = std::move(name);
    port.name_again = std::move(again);
    return port;
}

// The port count in `information` and the keys of `ports` are independent. A port that is reported
// but has no entry gets a failed request. Keys start at 1, as the walk's port numbers do.
struct Hub {
    Reply information = node_information(0);
    std::map<std::uint32_t, Port> ports;
};

// The result serves as a table key and in the event log. Units from 0x80 up all become '?', so
// names that differ only there would share a key.
std::string narrow(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

// No prefix and capital digits, so 0x22040C appears as 22040C in the expected request lines.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

// The input bytes in hex, whole 4-byte groups up to the last byte that is
// not zero, and the zeros after them by their count, so a 365-byte record
// with its index set reads "01000000 +361 zeros".
std::string input_text(const Bytes& input) {
    // A descriptor request's last byte that is not zero is at offset 10, so `end` is 11 here and
    // rounds up to 12 below. The remaining 267 - 12 = 255 bytes become "+255 zeros".
    std::size_t end = input.size();
    while (end > 0 && input[end - 1] == 0) --end;
    // The minimum matters when the input is no multiple of 4: a 10-byte record with its last byte
    // set would otherwise round up to 12 and be read past its end.
    end = std::min(input.size(), (end + 3) / 4 * 4);
    std::string text;
    for (std::size_t i = 0; i < end; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", input[i]);
        text += pair;
    }
    // An input of nothing but zeros has no hex part and reads "+76 zeros", while an input of no
    // bytes reads "none". The two must stay apart, because a root hub name request sends no input
    // and a node information request sends a zeroed record.
    if (end < input.size()) {
        if (!text.empty()) text += " ";
        text += "+" + std::to_string(input.size() - end) + " zeros";
    }
    return text.empty() ? "none" : text;
}

// A machine's host controllers and hubs as tables, by device path. Every
// open, request and close is logged in order.
class TableDriver final : public HubDriver {
public:
    // `input` is what went in before the answer overwrote it. `output` is the size of the whole
    // buffer, not the count returned.
    struct Request {
        std::string path;
        std::uint32_t code = 0;
        Bytes input;
        std::size_t output = 0;
    };

    std::map<std::string, Reply> controllers;          // "\\.\HCD0" -> its root hub name answer
    std::map<std::string, Hub> hubs;                   // "\\.\ROOT" -> the hub
    std::map<std::string, std::uint32_t> open_errors;  // paths that exist but do not open

    Handle open(std::u16string_view wide_path, std::uint32_t& error) override {
        const std::string path = narrow(wide_path);
        // Logged before the outcome is known, so opened() also lists the attempts that fail.
        events.push_back("open " + path);
        // Checked before the tables, so a path can be made to refuse without having a controller
        // or hub entry.
        if (const auto it = open_errors.find(path); it != open_errors.end()) {
            error = it->second;
            return kNoHandle;
        }
        // A path in no table is reported as not found. The walk passes over that silently for a
        // controller, but lists a hub that was named and then not found.
        if (!controllers.contains(path) && !hubs.contains(path)) {
            error = kErrorFileNotFound;
            return kNoHandle;
        }
        // Each open gets a handle of its own, even for a path that is already open. A hub that
        // names itself is open several times at once, and each of those must be closed separately.
        const Handle handle = next_++;
        open_[handle] = path;
        return handle;
    }

    std::optional<std::size_t> control(Handle handle, std::uint32_t code,
                                       std::span<std::uint8_t> buffer,
                                       std::size_t input_length) override {
        // Throws for a handle that is not open, so a request sent after the close fails the test.
        const std::string& path = open_.at(handle);
        // The input must be copied here, before the reply is written, since input and answer share
        // one buffer.
        requests.push_back(Request{
            path, code,
            Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(input_length)),
            buffer.size()});
        events.push_back(path + " " + hex(code));
        // The per-port requests all begin with the port number. Where there is no input, as for a
        // root hub name, the index stays 0, which matches no port.
        std::uint32_t index = 0;
        if (input_length >= 4) {
            index = static_cast<std::uint32_t>(buffer[0] | buffer[1] << 8 | buffer[2] << 16 |
                                               buffer[3] << 24);
        }
        const Reply* reply = nullptr;
        std::size_t offset = 0;
        // The path decides before the code does: the root hub name and node information requests
        // have the same number, so the code alone cannot tell which answer is wanted.
        if (const auto c = controllers.find(path); c != controllers.end()) {
            if (code == kGetRootHubName) reply = &c->second;
        } else {
            Hub& hub = hubs.at(path);
            if (code == kGetNodeInformation) {
                reply = &hub.information;
            } else if (const auto p = hub.ports.find(index); p != hub.ports.end()) {
                if (code == kGetNodeConnectionInformation) reply = &p->second.connection;
                if (code == kGetNodeConnectionName) {
                    // Counted by hub path and port, and not reset when the hub is closed and
                    // opened again. The first request gets `name`, and later ones get `name_again`
                    // where it is set.
                    const bool again = name_calls_[{path, index}]++ > 0;
                    reply =
                        again && p->second.name_again ? &*p->second.name_again : &p->second.name;
                }
                if (code == kGetDescriptorFromNodeConnection) {
                    reply = &p->second.descriptor;
                    offset = kDescriptorRequestHeader;
                }
            }
        }
        // A port or code without a table entry fails like a refused request. It has been logged by
        // now, so the tests can still count it.
        if (reply == nullptr || reply->fails) return std::nullopt;
        // Keeps the subtraction from wrapping round when the buffer is smaller than the header in
        // front of the answer.
        const std::size_t room = buffer.size() > offset ? buffer.size() - offset : 0;
        const std::size_t n = std::min(room, reply->data.size());
        std::copy_n(reply->data.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(offset));
        // Unless overridden, the count includes the header: the QUELLARD descriptor gives 12 + 18
        // = 30.
        return reply->claimed.value_or(offset + n);
    }

    void close(Handle handle) override {
        // Throws if the handle is not open, so closing one twice fails the test. The path has to
        // be read before the entry is erased.
        events.push_back("close " + open_.at(handle));
        open_.erase(handle);
    }

    // Every request as "PATH CODE in BYTES out SIZE".
    std::vector<std::string> request_lines() const {
        std::vector<std::string> lines;
        for (const Request& r : requests) {
            lines.push_back(r.path + " " + hex(r.code) + " in " + input_text(r.input) + " out " +
                            std::to_string(r.output));
        }
        return lines;
    }

    // The codes for the root hub name and for node information are equal, so a count of either
    // takes in both.
    std::size_t count(std::uint32_t code) const {
        return static_cast<std::size_t>(std::count_if(
            requests.begin(), requests.end(), [code](const Request& r) { return r.code == code; }));
    }

    // Attempts in order, successful or not, with a path repeated for as many times as it was
    // tried.
    std::vector<std::string> opened() const {
        std::vector<std::string> paths;
        for (const std::string& event : events) {
            if (event.rfind("open ", 0) == 0) paths.push_back(event.substr(5));
        }
        return paths;
    }

    std::size_t still_open() const { return open_.size(); }

    std::vector<Request> requests;
    std::vector<std::string> events;

private:
    std::map<Handle, std::string> open_;
    std::map<std::pair<std::string, std::uint32_t>, int> name_calls_;
    Handle next_ = 100;
};

const std::vector<std::string> kControllersOneToNine = {
    R"(\\.\HCD1)", R"(\\.\HCD2)", R"(\\.\HCD3)", R"(\\.\HCD4)", R"(\\.\HCD5)",
    R"(\\.\HCD6)", R"(\\.\HCD7)", R"(\\.\HCD8)", R"(\\.\HCD9)"};

// Runs one walk and checks on the way that no handle is left open, so tests that go through here
// get that check without asking for it.
int walk(TableDriver& driver, std::vector<std::string>* unreachable = nullptr) {
    HubChipWalk chip_walk(driver);
    // Starts at a value no walk can produce, so a count that was never written shows up as -1
    // rather than passing for 0.
    int count = -1;
    chip_walk.CountAttachedChips(&count);
    if (unreachable != nullptr) *unreachable = chip_walk.unreachable_devices();
    EXPECT_EQ(driver.still_open(), 0u) << "every handle the walk opened is closed";
    return count;
}

// HCD0's root hub ROOT, with `ports` as given.
TableDriver one_hub(std::map<std::uint32_t, Port> ports) {
    TableDriver driver;
    driver.controllers[R"(\\.\HCD0)"] = root_hub_name(u"ROOT");
    // The port count is taken from the size of the map, so the keys must run from 1 without a gap.
    // Reading the size before the move is sound because the items of a braced list are evaluated
    // left to right.
    driver.hubs[R"(\\.\ROOT)"] =
        Hub{node_information(static_cast<std::uint8_t>(ports.size())), std::move(ports)};
    return driver;
}

TEST(HubChipWalk, WithNoHostControllerTriesTheTenNumbersAndCountsNothing) {
    TableDriver driver;
    // The old entry must be gone afterwards: the helper replaces the list with the walk's own,
    // which is empty here.
    std::vector<std::string> unreachable{"left from before"};
    EXPECT_EQ(walk(driver, &unreachable), 0);
    std::vector<std::string> expected = {R"(\\.\HCD0)"};
    expected.insert(expected.end(), kControllersOneToNine.begin(), kControllersOneToNine.end());
    EXPECT_EQ(driver.opened(), expected);
    EXPECT_TRUE(driver.requests.empty());
    EXPECT_TRUE(unreachable.empty()) << "controllers that are not there are not unreachable";
}

TEST(HubChipWalk, CountsTwoChipsOneBehindAHubAndSendsExactlyTheseRequests) {
    // Port 3 has no device, so it should get a connection request and no descriptor request. Port
    // 2 sends the walk down into HUB1 before port 3 is looked at, which fixes the order of the
    // lines expected below.
    TableDriver driver = one_hub({
        {1, device_port(connection(kConnected), answers(u"QUELLARD"))},
        {2, hub_port(connection(kConnected, true), connection_name(2, u"HUB1"))},
        {3, device_port(connection(kNoDevice))},
    });
    driver.hubs[R"(\\.\HUB1)"] =
        Hub{node_information(2),
            {
                {1, device_port(connection(kConnected), answers(u"KEYBOARD"))},
                {2, device_port(connection(kConnected), answers(u"QUELLARD"))},
            }};
    EXPECT_EQ(walk(driver), 2);

    // The port comes first, then two bytes left at zero, then three little-endian fields: 3303 is
    // type 3 over the string index, 0904 the language and ff00 the length, 255. The buffer is 12 +
    // 255 = 267 bytes.
    const std::string descriptor_port1 = "01000000000033030904ff00 +255 zeros";
    const std::string descriptor_port2 = "02000000000033030904ff00 +255 zeros";
    EXPECT_EQ(driver.request_lines(),
              (std::vector<std::string>{
                  // The root hub's name: ActualLength first, then the whole record.
                  R"(\\.\HCD0 220408 in none out 6)",
                  R"(\\.\HCD0 220408 in none out 14)",
                  R"(\\.\ROOT 220408 in +76 zeros out 76)",
                  R"(\\.\ROOT 22040C in 01000000 +361 zeros out 365)",
                  R"(\\.\ROOT 220410 in )" + descriptor_port1 + " out 267",
                  R"(\\.\ROOT 22040C in 02000000 +361 zeros out 365)",
                  R"(\\.\ROOT 220414 in 02000000 +6 zeros out 10)",
                  R"(\\.\ROOT 220414 in 02000000 +14 zeros out 18)",
                  R"(\\.\HUB1 220408 in +76 zeros out 76)",
                  R"(\\.\HUB1 22040C in 01000000 +361 zeros out 365)",
                  R"(\\.\HUB1 220410 in )" + descriptor_port1 + " out 267",
                  R"(\\.\HUB1 22040C in 02000000 +361 zeros out 365)",
                  R"(\\.\HUB1 220410 in )" + descriptor_port2 + " out 267",
                  R"(\\.\ROOT 22040C in 03000000 +361 zeros out 365)",
              }));

    // Each hub is closed before its parent goes on; the controller last.
    std::vector<std::string> expected_events;
    // Request events begin with the path, so testing for these two words leaves just the opens and
    // closes.
    for (const std::string& event : driver.events) {
        if (event.rfind("open", 0) == 0 || event.rfind("close", 0) == 0) {
            expected_events.push_back(event);
        }
    }
    std::vector<std::string> handles = {R"(open \\.\HCD0)",  R"(open \\.\ROOT)",
                                        R"(open \\.\HUB1)",  R"(close \\.\HUB1)",
                                        R"(close \\.\ROOT)", R"(close \\.\HCD0)"};
    // These controllers do not exist, so each is opened in vain and has no close to match.
    for (const std::string& path : kControllersOneToNine) handles.push_back("open " + path);
    EXPECT_EQ(expected_events, handles);
}

TEST(HubChipWalk, WalksEveryControllerThatOpensAndStartsEachWalkFromZero) {
    TableDriver driver;
    driver.controllers[R"(\\.\HCD0)"] = root_hub_name(u"ROOT0");
    // The last number the walk tries, so a loop that ended one short would find one chip instead
    // of two.
    driver.controllers[R"(\\.\HCD9)"] = root_hub_name(u"ROOT9");
    const Hub with_chip{node_information(1),
                        {{1, device_port(connection(kConnected), answers(u"QUELLARD"))}}};
    driver.hubs[R"(\\.\ROOT0)"] = with_chip;
    driver.hubs[R"(\\.\ROOT9)"] = with_chip;
    HubChipWalk chip_walk(driver);
    int count = -1;
    chip_walk.CountAttachedChips(&count);
    EXPECT_EQ(count, 2);
    // The same object walks again. The running count belongs to a helper made anew for each call,
    // so nothing carries over from the first.
    chip_walk.CountAttachedChips(&count);
    EXPECT_EQ(count, 2) << "a second walk counts afresh";
    EXPECT_EQ(driver.still_open(), 0u);
}

// One port of the root hub with a device on it: whether it is asked for the
// string, and whether its answer counts.
struct DeviceCase {
    // Where `asked` is false the descriptor reply would still have counted, so a request sent by
    // mistake shows in both the request count and the chip count.
    const char* what;
    Reply connection;
    Reply descriptor;
    bool asked;
    int count;
};

TEST(HubChipWalk, CountsOnlyAWholeWellFormedAnswerOfTheChipsName) {
    // The extra byte is included in the length, 19 for 19 bytes, so the length matches what came
    // back and only the test for an even length can refuse it.
    Bytes odd = string_descriptor(u"QUELLARD");
    odd.push_back('!');
    odd[0] = static_cast<std::uint8_t>(odd.size());
    Bytes long_length = string_descriptor(u"QUELLARD");
    // Says 20 where 18 bytes come back. The next one says 16 for the same 18. The walk wants the
    // two equal, so it refuses both, although the name itself is intact.
    long_length[0] = static_cast<std::uint8_t>(long_length.size() + 2);
    Bytes short_length = string_descriptor(u"QUELLARD");
    short_length[0] = static_cast<std::uint8_t>(short_length.size() - 2);
    Bytes other_type = string_descriptor(u"QUELLARD");
    other_type[1] = 2;
    // 12 + 18 = 30, the one count that fits this descriptor. Claiming 31 makes the answer 19 bytes
    // long against a stated 18, and it is refused although 31 is well within the buffer.
    const std::size_t whole = kDescriptorRequestHeader + string_descriptor(u"QUELLARD").size();

    // The claimed counts sit on the edges: 11 is one short of the header, and 268 is one more than
    // the 267-byte buffer. The reply {2} comes back as 13 bytes, which leaves one byte after the
    // header where at least two are needed.
    const std::vector<DeviceCase> cases = {
        {"the chip's name", connection(kConnected), answers(u"QUELLARD"), true, 1},
        {"the name then NUL units, as wcscmp reads it", connection(kConnected),
         answers(std::u16string_view(u"QUELLARD\0\0", 10)), true, 1},
        {"the other part's name", connection(kConnected), answers(u"QUELLINE"), true, 0},
        {"the name in lower case", connection(kConnected), answers(u"quellard"), true, 0},
        {"the name with more after it", connection(kConnected), answers(u"QUELLARDS"), true, 0},
        {"the name cut short", connection(kConnected), answers(u"QUELLAR"), true, 0},
        {"a refused request (a stall)", connection(kConnected), fails(), true, 0},
        {"an odd length", connection(kConnected), writes(odd), true, 0},
        {"a bLength past the bytes returned", connection(kConnected), writes(long_length), true, 0},
        {"a bLength short of the bytes returned", connection(kConnected), writes(short_length),
         true, 0},
        {"another descriptor type", connection(kConnected), writes(other_type), true, 0},
        {"one byte", connection(kConnected), writes({2}), true, 0},
        {"the header alone", connection(kConnected), writes({}), true, 0},
        {"fewer bytes than the header", connection(kConnected),
         writes(string_descriptor(u"QUELLARD"), 11), true, 0},
        {"a count past the buffer", connection(kConnected),
         writes(string_descriptor(u"QUELLARD"), kDescriptorRequestSize + 1), true, 0},
        {"a count one past what the name needs", connection(kConnected),
         writes(string_descriptor(u"QUELLARD"), whole + 1), true, 0},
        {"no device on the port", connection(kNoDevice), answers(u"QUELLARD"), false, 0},
        {"a device that failed enumeration", connection(kFailedEnumeration), answers(u"QUELLARD"),
         false, 0},
        {"a connection record short of its fixed part", connection(kConnected, false, 34),
         answers(u"QUELLARD"), false, 0},
        {"a failed connection request", fails(), answers(u"QUELLARD"), false, 0},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new driver for each case, so the request counts below start from zero.
        TableDriver driver = one_hub({{1, device_port(c.connection, c.descriptor)}});
        EXPECT_EQ(walk(driver), c.count);
        EXPECT_EQ(driver.count(kGetDescriptorFromNodeConnection), c.asked ? 1u : 0u);
        EXPECT_EQ(driver.count(kGetNodeConnectionName), 0u) << "a device is no hub";
    }
}

TEST(HubChipWalk, GoesOnWithTheNextPortAfterAFailedOne) {
    // Ports 1 and 2 fail at different steps, the connection request and the string request.
    // Neither may end the loop before port 3, which holds the chip.
    TableDriver driver = one_hub({
        {1, device_port(fails())},
        {2, device_port(connection(kConnected), fails())},
        {3, device_port(connection(kConnected), answers(u"QUELLARD"))},
    });
    EXPECT_EQ(walk(driver), 1);
    EXPECT_EQ(driver.count(kGetNodeConnectionInformation), 3u);
}

TEST(HubChipWalk, FollowsAHubWhoseStatusIsNotConnected) {
    // The status says that nothing is connected, which would rule out a plain device, but the hub
    // flag is enough for the walk to follow the port.
    TableDriver driver =
        one_hub({{1, hub_port(connection(kNoDevice, true), connection_name(1, u"HUB1"))}});
    driver.hubs[R"(\\.\HUB1)"] =
        Hub{node_information(1), {{1, device_port(connection(kConnected), answers(u"QUELLARD"))}}};
    EXPECT_EQ(walk(driver), 1);
}

TEST(HubChipWalk, WalksNoPortsOfAHubWhoseNodeInformationFailsOrIsShort) {
    Bytes short_information = node_information(4).data;
    // Leaves bytes 0 to 5, so the port count at offset 6 is the first one missing. One byte more
    // would be enough for the walk to use it.
    short_information.resize(kNumberOfPortsOffset);
    // The last reply is whole and reports zero ports, so the port loop has nothing to do. The
    // other two never reach the loop.
    for (const Reply& information : {fails(), writes(short_information), node_information(0)}) {
        TableDriver driver = one_hub({});
        driver.hubs[R"(\\.\ROOT)"].information = information;
        EXPECT_EQ(walk(driver), 0);
        EXPECT_EQ(driver.count(kGetNodeConnectionInformation), 0u);
    }
}

// The root hub's name from its controller: which hubs are then opened.
struct NameCase {
    const char* what;
    std::vector<Reply> replies;  // the controller's answers, in order
    std::vector<std::string> hubs_opened;
    // 1 where the first answer is refused, so the whole record is not asked for, and 2 where it
    // is.
    std::size_t name_requests;
};

// A controller whose root hub name answers change from the first request
// to the second, as a hostile or racing driver's might.
class ScriptedController final : public HubDriver {
public:
    explicit ScriptedController(std::vector<Reply> replies) : replies_(std::move(replies)) {}
    Handle open(std::u16string_view path, std::uint32_t& error) override {
        const std::string name = narrow(path);
        if (name == R"(\\.\HCD0)") return 1;
        // Hubs are noted and then refused, so the walk gets no further than the name, and the
        // scripted replies all go to the controller's requests. The other controller numbers are
        // left out of the list.
        if (name.rfind(R"(\\.\HCD)", 0) != 0) hubs_opened.push_back(name);
        error = kErrorFileNotFound;
        return kNoHandle;
    }
    std::optional<std::size_t> control(Handle, std::uint32_t, std::span<std::uint8_t> buffer,
                                       std::size_t) override {
        if (requests >= replies_.size()) return std::nullopt;
        const Reply& reply = replies_[requests++];
        if (reply.fails) return std::nullopt;
        // The reply is cut to the buffer, so a full record can answer the first request, which has
        // room for 6 bytes.
        const std::size_t n = std::min(buffer.size(), reply.data.size());
        std::copy_n(reply.data.begin(), n, buffer.begin());
        return reply.claimed.value_or(n);
    }
    void close(Handle) override {}

    std::vector<std::string> hubs_opened;
    std::size_t requests = 0;

private:
    std::vector<Reply> replies_;
};

// Takes the stated length separately from the units, unlike the helper that derives it, and adds
// no terminator.
Bytes root_record(std::uint32_t actual_length, std::u16string_view units) {
    Bytes record;
    put_le32(record, actual_length);
    put_units(record, units);
    return record;
}

TEST(HubChipWalk, TakesARootHubNameOnlyWithinTheBytesReturned) {
    const Reply whole = root_hub_name(u"ROOT");
    // With a claim of 8, the units at offsets 4 and 6 are read, giving RO. With 9, the unit at 8
    // would need a tenth byte, so the result is the same. The claim of 15 exceeds the 14-byte
    // buffer and is refused outright. A length of 5 is below the 6-byte minimum. The length
    // 0xFFFFFFFF is refused before a buffer of that size is made.
    const std::vector<NameCase> cases = {
        {"a terminated name", {whole, whole}, {R"(\\.\ROOT)"}, 2},
        {"a name without terminator, bounded by the bytes returned",
         {writes(root_record(12, u"ROOT")), writes(root_record(12, u"ROOT"))},
         {R"(\\.\ROOT)"},
         2},
        {"a second answer shorter than the record",
         {whole, writes(root_record(14, std::u16string_view(u"ROOT\0", 5)), 8)},
         {R"(\\.\RO)"},
         2},
        {"an odd count: the half unit is dropped",
         {whole, writes(root_record(14, std::u16string_view(u"ROOT\0", 5)), 9)},
         {R"(\\.\RO)"},
         2},
        {"a failed first request", {fails()}, {}, 1},
        {"a first answer without the whole ActualLength", {writes({14, 0, 0})}, {}, 1},
        {"an ActualLength too small for a record", {writes(root_record(5, u"R"))}, {}, 1},
        {"an oversize ActualLength", {writes(root_record(0xFFFFFFFF, u"R"))}, {}, 1},
        {"a failed second request", {whole, fails()}, {}, 2},
        {"a second count past its buffer", {whole, writes(root_hub_name(u"ROOT").data, 15)}, {}, 2},
        {"an empty name",
         {writes(root_record(6, std::u16string_view(u"\0", 1))),
          writes(root_record(6, std::u16string_view(u"\0", 1)))},
         {},
         2},
        {"a name holding a separator",
         {writes(root_record(18, std::u16string_view(u"..\\C:\0", 6))),
          writes(root_record(18, std::u16string_view(u"..\\C:\0", 6)))},
         {},
         2},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedController driver(c.replies);
        HubChipWalk chip_walk(driver);
        int count = -1;
        chip_walk.CountAttachedChips(&count);
        // Zero even where a name is accepted, because this driver opens no hub. What the cases
        // check is which path was tried.
        EXPECT_EQ(count, 0);
        EXPECT_EQ(driver.hubs_opened, c.hubs_opened);
        EXPECT_EQ(driver.requests, c.name_requests);
    }
}

TEST(HubChipWalk, TakesADownstreamHubNameOnlyWithinTheBytesReturned) {
    const Reply whole = connection_name(1, u"HUB1");
    // The port is fixed at 1, the single port each case sets up.
    const auto record = [](std::uint32_t actual, std::u16string_view units,
                           std::optional<std::size_t> claimed = std::nullopt) {
        return writes(connection_name_record(1, actual, units), claimed);
    };
    struct Case {
        const char* what;
        Reply name;
        // When empty, `name` answers both requests.
        std::optional<Reply> again;
        std::vector<std::string> hubs_opened;
        std::size_t name_requests;
    };
    // States 18 bytes but supplies 16, with no terminator, so the claimed count decides where the
    // name ends.
    const Reply long_record = record(18, u"HUB1");
    // Names start at offset 8. A claim of 14 leaves three whole units, HUB, and 15 adds half a
    // unit, which is dropped. A claim of 19 is past the 18-byte buffer. A length of 10 is refused
    // after one request, whereas the root hub's minimum of 6 is accepted and leads to a second
    // request that finds an empty name.
    const std::vector<Case> cases = {
        {"a terminated name", whole, {}, {R"(\\.\HUB1)"}, 2},
        {"a name without terminator", record(16, u"HUB1"), {}, {R"(\\.\HUB1)"}, 2},
        {"fewer bytes back than ActualLength",
         long_record,
         record(18, u"HUB1", 14),
         {R"(\\.\HUB)"},
         2},
        {"an odd count", long_record, record(18, u"HUB1", 15), {R"(\\.\HUB)"}, 2},
        {"a failed first request", fails(), {}, {}, 1},
        {"a failed second request", whole, fails(), {}, 2},
        {"a first answer without ActualLength", record(18, u"", 7), {}, {}, 1},
        {"an ActualLength with no room for a name", record(10, u""), {}, {}, 1},
        {"an oversize ActualLength", record(0xFFFFFFFF, u"H"), {}, {}, 1},
        {"a count past the buffer", long_record, record(18, u"HUB1", 19), {}, 2},
        {"an empty name", record(12, std::u16string_view(u"\0", 1)), {}, {}, 2},
        {"a name holding a slash", record(20, u"A/HUB"), {}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableDriver driver =
            one_hub({{1, hub_port(connection(kConnected, true), c.name, c.again)}});
        // The count is not used, but the helper still checks that ROOT and the controller were
        // closed.
        walk(driver);
        std::vector<std::string> hubs;
        for (const std::string& path : driver.opened()) {
            // HUB1 and its shortened forms are not in the driver's tables, so opening them fails,
            // yet the attempt is logged and shows which name the walk took.
            if (path.rfind(R"(\\.\HCD)", 0) != 0 && path != R"(\\.\ROOT)") hubs.push_back(path);
        }
        EXPECT_EQ(hubs, c.hubs_opened);
        EXPECT_EQ(driver.count(kGetNodeConnectionName), c.name_requests);
    }
}

TEST(HubChipWalk, NamesControllersAndHubsThatWouldNotOpenAndGoesOn) {
    TableDriver driver = one_hub({
        {1, hub_port(connection(kConnected, true), connection_name(1, u"LOCKED"))},
        {2, device_port(connection(kConnected), answers(u"QUELLARD"))},
    });
    // This driver keeps the base class's wording for errors, hence "error 5" in the list below.
    driver.open_errors[R"(\\.\HCD3)"] = 5;
    driver.open_errors[R"(\\.\LOCKED)"] = 5;
    // The second error that means the controller is not there, so HCD4 must be missing from the
    // list.
    driver.open_errors[R"(\\.\HCD4)"] = kErrorPathNotFound;
    std::vector<std::string> unreachable;
    EXPECT_EQ(walk(driver, &unreachable), 1);
    // The hub comes first because it hangs from HCD0, whose whole tree is walked before HCD3 is
    // tried.
    EXPECT_EQ(unreachable,
              (std::vector<std::string>{"hub LOCKED: error 5", R"(\\.\HCD3: error 5)"}));
}

TEST(HubChipWalk, EndsAHubThatNamesItselfAtTheSixthTier) {
    TableDriver driver = one_hub({
        {1, hub_port(connection(kConnected, true), connection_name(1, u"ROOT"))},
    });
    EXPECT_EQ(walk(driver), 0);
    const auto opened = driver.opened();
    // ROOT is opened at tiers 1 to 6. At tier 6 its port still names a hub, but the call for tier
    // 7 returns before opening anything.
    EXPECT_EQ(std::count(opened.begin(), opened.end(), R"(\\.\ROOT)"), kMaxHubTier);
}

TEST(HubChipWalk, OpensNoMoreHubsPerControllerThanABusHasAddresses) {
    // Every port of every hub names the same hub again: without a bound the
    // walk would open 20 to the fifth power hubs.
    constexpr std::uint8_t kPorts = 20;
    Hub loop{node_information(kPorts), {}};
    for (std::uint32_t port = 1; port <= kPorts; ++port) {
        loop.ports[port] = hub_port(connection(kConnected, true), connection_name(port, u"LOOP"));
    }
    TableDriver driver;
    // Both controllers lead to the same looping hubs, so the total shows whether the allowance is
    // renewed for the second.
    driver.controllers[R"(\\.\HCD0)"] = root_hub_name(u"ROOT");
    driver.controllers[R"(\\.\HCD1)"] = root_hub_name(u"ROOT");
    driver.hubs[R"(\\.\ROOT)"] = loop;
    driver.hubs[R"(\\.\LOOP)"] = loop;
    EXPECT_EQ(walk(driver), 0);
    const auto opened = driver.opened();
    // ROOT has to be added in because the root hub uses up one of the 128: each controller opens
    // ROOT once and LOOP 127 times, 256 in all.
    const auto hubs = std::count(opened.begin(), opened.end(), R"(\\.\LOOP)") +
                      std::count(opened.begin(), opened.end(), R"(\\.\ROOT)");
    EXPECT_EQ(hubs, 2 * kMaxHubsPerController) << "each controller has its own allowance";
}

}  // namespace
}  // namespace quell::hid
