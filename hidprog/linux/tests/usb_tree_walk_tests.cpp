// The walk over trees of every shape, given through the tree interface: who
// is asked, in which order, and what is counted.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "hidprog/core/chip_walk.h"
#include "hidprog/linux/usb_tree_walk.h"

namespace quell::hid {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes descriptor_of(std::u16string_view text) {
    Bytes bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

RequestAnswer answers(Bytes bytes) { return {RequestOutcome::Answered, std::move(bytes), {}}; }
RequestAnswer stalls() { return {RequestOutcome::Failed, {}, {}}; }
RequestAnswer denied() { return {RequestOutcome::Unreachable, {}, "permission denied"}; }

// A tree given as a table; it logs every request it is sent.
class TableTree final : public UsbTree {
public:
    struct Request {
        std::string device;
        std::uint8_t index;
        std::uint16_t language;
        std::uint16_t length;
    };

    void add(std::string name, std::optional<std::size_t> parent, std::uint8_t port, bool hub,
             RequestAnswer answer = stalls()) {
        nodes_.push_back(UsbNode{std::move(name), parent, port, hub});
        answers_.push_back(std::move(answer));
    }

    const std::vector<UsbNode>& nodes() const override { return nodes_; }

    RequestAnswer get_string_descriptor(std::size_t node, std::uint8_t index,
                                        std::uint16_t language, std::uint16_t length) override {
        requests_.push_back(Request{nodes_.at(node).name, index, language, length});
        return answers_.at(node);
    }

    std::vector<std::string> asked() const {
        std::vector<std::string> names;
        for (const auto& request : requests_) names.push_back(request.device);
        return names;
    }
    const std::vector<Request>& requests() const { return requests_; }

private:
    std::vector<UsbNode> nodes_;
    std::vector<RequestAnswer> answers_;
    std::vector<Request> requests_;
};

const auto kChip = answers(descriptor_of(u"QUELLARD"));

TEST(UsbTreeWalk, OfAnEmptyTreeCountsNothingAndAsksNobody) {
    TableTree tree;
    const WalkResult result = walk_usb_tree(tree);
    EXPECT_EQ(result.count, 0);
    EXPECT_TRUE(result.unreachable.empty());
    EXPECT_TRUE(tree.asked().empty());
}

TEST(UsbTreeWalk, CountsTwoChipsOneOfThemBehindAnExternalHub) {
    TableTree tree;
    tree.add("root", std::nullopt, 0, true);  // 0
    tree.add("chip", 0, 1, false, kChip);     // 1
    tree.add("hub", 0, 2, true);              // 2
    tree.add("chip behind hub", 2, 3, false, kChip);
    const WalkResult result = walk_usb_tree(tree);
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(tree.asked(), (std::vector<std::string>{"chip", "chip behind hub"}));
}

TEST(UsbTreeWalk, SendsTheChipsRequestToEveryDeviceThatIsNotAHub) {
    TableTree tree;
    tree.add("root", std::nullopt, 0, true);
    tree.add("mouse", 0, 1, false);
    tree.add("hub", 0, 2, true);
    tree.add("keyboard", 2, 1, false);
    walk_usb_tree(tree);
    ASSERT_EQ(tree.requests().size(), 2u);
    for (const auto& request : tree.requests()) {
        EXPECT_EQ(request.index, 0x33) << request.device;
        EXPECT_EQ(request.language, 0x0409) << request.device;
        EXPECT_EQ(request.length, 255) << request.device;
    }
}

struct AnswerCase {
    const char* name;
    RequestAnswer answer;
    int count;
};

// Cases print as their names in test listings.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ChipAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(ChipAnswers, CountOnlyTheChipsName) {
    TableTree tree;
    tree.add("root", std::nullopt, 0, true);
    tree.add("device", 0, 1, false, GetParam().answer);
    tree.add("chip after it", 0, 2, false, kChip);
    const WalkResult result = walk_usb_tree(tree);
    EXPECT_EQ(result.count, GetParam().count + 1);
    EXPECT_EQ(tree.asked(), (std::vector<std::string>{"device", "chip after it"}));
}

Bytes odd_length_chip() {
    Bytes bytes = descriptor_of(u"QUELLARD");
    bytes.push_back(0);
    bytes[0] = static_cast<std::uint8_t>(bytes.size());
    return bytes;
}

Bytes wrong_type_chip() {
    Bytes bytes = descriptor_of(u"QUELLARD");
    bytes[1] = 1;
    return bytes;
}

Bytes chip_with_blength(std::uint8_t length) {
    Bytes bytes = descriptor_of(u"QUELLARD");
    bytes[0] = length;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ChipAnswers,
    testing::Values(AnswerCase{"the_chip", kChip, 1},
                    AnswerCase{"the_32k_part", answers(descriptor_of(u"QUELLINE")), 0},
                    AnswerCase{"lower_case", answers(descriptor_of(u"quellard")), 0},
                    AnswerCase{"a_longer_name", answers(descriptor_of(u"QUELLARD2")), 0},
                    AnswerCase{"a_shorter_name", answers(descriptor_of(u"QUELLAR")), 0},
                    AnswerCase{"a_stall", stalls(), 0},
                    AnswerCase{"an_odd_length", answers(odd_length_chip()), 0},
                    AnswerCase{"not_a_string_descriptor", answers(wrong_type_chip()), 0},
                    AnswerCase{"blength_short_of_the_answer", answers(chip_with_blength(16)), 0},
                    AnswerCase{"one_byte", answers(Bytes{18}), 0},
                    AnswerCase{"nothing", answers(Bytes{}), 0},
                    // The text is read as a C string: it ends at its first NUL unit.
                    AnswerCase{"the_name_and_a_nul",
                               answers(descriptor_of(std::u16string(u"QUELLARD\0", 9))), 1},
                    AnswerCase{"the_name_a_nul_and_more",
                               answers(descriptor_of(std::u16string(u"QUELLARD\0XY", 11))), 1},
                    AnswerCase{"a_nul_before_the_name",
                               answers(descriptor_of(std::u16string(u"\0QUELLARD", 9))), 0},
                    AnswerCase{"a_device_that_cannot_be_opened", denied(), 0}),
    [](const testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.name); });

TEST(UsbTreeWalk, FollowsHubsDownToTheLastTier) {
    TableTree tree;
    tree.add("root", std::nullopt, 0, true);
    std::size_t parent = 0;
    for (int tier = 1; tier <= 6; ++tier) {
        tree.add("hub " + std::to_string(tier), parent, 1, true);
        parent = tree.nodes().size() - 1;
    }
    tree.add("deep chip", parent, 4, false, kChip);
    EXPECT_EQ(walk_usb_tree(tree).count, 1);
    EXPECT_EQ(tree.asked(), (std::vector<std::string>{"deep chip"}));
}

TEST(UsbTreeWalk, VisitsPortsInPortOrderWhateverTheListOrder) {
    TableTree tree;
    tree.add("root", std::nullopt, 0, true);  // 0
    tree.add("port 3", 0, 3, false);
    tree.add("hub on port 1", 0, 1, true);  // 2
    tree.add("port 2", 0, 2, false);
    tree.add("port 2 of the hub", 2, 2, false);
    tree.add("port 1 of the hub", 2, 1, false);
    walk_usb_tree(tree);
    EXPECT_EQ(tree.asked(), (std::vector<std::string>{"port 1 of the hub", "port 2 of the hub",
                                                      "port 2", "port 3"}));
}

TEST(UsbTreeWalk, WalksEveryBusFromItsRootHub) {
    TableTree tree;
    tree.add("root 1", std::nullopt, 0, true);
    tree.add("chip on bus 1", 0, 1, false, kChip);
    tree.add("root 2", std::nullopt, 0, true);
    tree.add("chip on bus 2", 2, 1, false, kChip);
    tree.add("root 3", std::nullopt, 0, true);
    EXPECT_EQ(walk_usb_tree(tree).count, 2);
    EXPECT_EQ(tree.asked(), (std::vector<std::string>{"chip on bus 1", "chip on bus 2"}));
}

TEST(UsbTreeWalk, TreatsADeviceThatOthersHangFromAsAHub) {
    TableTree tree;
    tree.add("root", std::nullopt, 0, true);
    tree.add("hub without hub class", 0, 1, false, kChip);
    tree.add("chip behind it", 1, 1, false, kChip);
    EXPECT_EQ(walk_usb_tree(tree).count, 1);
    EXPECT_EQ(tree.asked(), (std::vector<std::string>{"chip behind it"}));
}

TEST(UsbTreeWalk, AsksADeviceWhoseHubIsNotListed) {
    TableTree tree;
    tree.add("orphan chip", std::nullopt, 2, false, kChip);
    tree.add("chip with a parent out of range", 7, 1, false, kChip);
    EXPECT_EQ(walk_usb_tree(tree).count, 2);
}

TEST(UsbTreeWalk, ListsTheDevicesItCouldNotOpenAndGoesOn) {
    TableTree tree;
    tree.add("root", std::nullopt, 0, true);
    tree.add("bus 1 device 2 (0483:5750)", 0, 1, false, denied());
    tree.add("bus 1 device 3 (0483:5751)", 0, 2, false,
             RequestAnswer{RequestOutcome::Unreachable, {}, "busy"});
    tree.add("chip", 0, 3, false, kChip);
    const WalkResult result = walk_usb_tree(tree);
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(result.unreachable,
              (std::vector<std::string>{"bus 1 device 2 (0483:5750): permission denied",
                                        "bus 1 device 3 (0483:5751): busy"}));
}

TEST(UsbTreeWalk, NeverAsksAHubNorARootHub) {
    TableTree tree;
    tree.add("root", std::nullopt, 0, true, kChip);
    tree.add("hub", 0, 1, true, kChip);
    EXPECT_EQ(walk_usb_tree(tree).count, 0);
    EXPECT_TRUE(tree.asked().empty());
}

}  // namespace
}  // namespace quell::hid
