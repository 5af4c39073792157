// The hints hidprog-cli prints after a failure message, from the reasons
// the session and the Linux transport keep: failures the simulator cannot
// give (permission, busy, a vanished node) are made up here.

#include "hidprog/cli/hints.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace quell::hid::cli {
namespace {

FailureFacts Facts(HidFailure failure, bool no_boot_loader = false,
                   std::vector<std::string> nodes_denied = {}, std::string file_path = {}) {
    FailureFacts facts;
    facts.failure = std::move(failure);
    facts.no_boot_loader = no_boot_loader;
    facts.nodes_denied = std::move(nodes_denied);
    facts.file_path = std::move(file_path);
    return facts;
}

struct Case {
    const char* name;
    FailureFacts facts;
    std::vector<std::string> in_first_line;
};

TEST(HidprogCliHints, SayWhatTheFailureMeansAndWhatToTry) {
    const std::vector<Case> cases{
        {"a node refused for permission names the node and the udev rule, whatever came after",
         Facts({"send", 0, "no boot loader is open"}, true, {"/dev/hidraw3"}),
         {"permission denied on /dev/hidraw3", "70-quell-hidprog.rules", "udevadm"}},
        {"no boot loader points at list",
         Facts({"send", 0, "no boot loader is open"}, true),
         {"no boot loader found", "'hidprog-cli list'"}},
        {"a send refused for permission",
         Facts({"ioctl (SFEATURE) /dev/hidraw3", EACCES, ""}),
         {"ioctl (SFEATURE) /dev/hidraw3", "Permission denied", "udev rule"}},
        {"busy",
         Facts({"open /dev/hidraw3", EBUSY, ""}, false, {}, "fw.bin"),
         {"busy", "another program"}},
        {"a send to a vanished device names the call and errno",
         Facts({"ioctl (SFEATURE) /dev/hidraw3", ENODEV, ""}),
         {"ioctl (SFEATURE) /dev/hidraw3", "No such device", "went away"}},
        {"a fetch the device refused",
         Facts({"ioctl (GFEATURE) /dev/hidraw3", EPIPE, ""}),
         {"ioctl (GFEATURE)", "Broken pipe", "refused the report"}},
        {"an image file that cannot be read is only described",
         Facts({"open /tmp/fw.bin", ENOENT, ""}, false, {}, "/tmp/fw.bin"),
         {"open /tmp/fw.bin: No such file or directory"}},
        {"an image that does not decode gives the decoder's reason",
         Facts({"image fw.hex", 0, "line 7: checksum 0x3C, the record needs 0x12"}, false, {},
               "fw.hex"),
         {"fw.hex does not decode to an image of the flash: line 7: checksum 0x3C, the record "
          "needs 0x12; nothing was written"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = failure_hints(c.facts);
        ASSERT_FALSE(lines.empty());
        for (const std::string& part : c.in_first_line)
            EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
    }
}

// Every call on the command's file is the file's, the dump's flush too: its
// reason alone, with no word about the boot loader.
TEST(HidprogCliHints, AFileFailureIsOnlyDescribedWhateverItsCall) {
    const std::string dump = "/tmp/out dump.bin";
    for (const char* call : {"open", "write", "fcntl", "fdatasync", "flush", "close"}) {
        SCOPED_TRACE(call);
        const auto lines =
            failure_hints(Facts({std::string(call) + " " + dump, EIO, ""}, false, {}, dump));
        EXPECT_EQ(lines, std::vector<std::string>{std::string(call) + " " + dump +
                                                  ": Input/output error"});
    }
    // The device's own call of the same errno gets its meaning.
    EXPECT_EQ(failure_hints(Facts({"ioctl (GFEATURE) /dev/hidraw3", EIO, ""}, false, {}, dump)),
              std::vector<std::string>{
                  "ioctl (GFEATURE) /dev/hidraw3: Input/output error: the boot loader refused "
                  "the report or the USB transfer failed; check the cable, plug it in again and "
                  "retry"});
}

// The image's own refusals and the mismatch, each one line; a node the
// command named begins the first line unless the line names it already.
TEST(HidprogCliHints, TheImagesRefusalsAndTheMismatchAreOneLineWithTheNamedNode) {
    FailureFacts empty;
    empty.file_path = "fw.bin";
    empty.empty_image = true;
    FailureFacts too_large;
    too_large.file_path = "fw.bin";
    too_large.too_large = true;
    too_large.flash_size = 32768;
    FailureFacts mismatch;
    mismatch.mismatch_address = 0x1A2;
    FailureFacts send = Facts({"ioctl (SFEATURE) /dev/hidraw3", EPIPE, ""});
    const std::string kSendLine =
        "ioctl (SFEATURE) /dev/hidraw3: Broken pipe: the boot loader refused the report or the "
        "USB transfer failed; check the cable, plug it in again and retry";
    struct NodeCase {
        const char* name;
        FailureFacts facts;
        std::string node;
        std::string line;
    };
    const std::vector<NodeCase> cases{
        {"empty", empty, "", "fw.bin: the image is empty; nothing was sent"},
        {"empty, node named", empty, "/dev/hidraw3",
         "/dev/hidraw3: fw.bin: the image is empty; nothing was sent"},
        {"too large", too_large, "",
         "fw.bin: larger than the part's 32768 bytes of flash; nothing was sent (is it the right "
         "file, or the other part's?)"},
        {"mismatch, four hex digits", mismatch, "/dev/hidraw3",
         "/dev/hidraw3: the flash differs from the image at 0x01A2: the chip does not hold the "
         "image; update it again, and if it differs again the flash may be worn"},
        {"a line naming the node already", send, "/dev/hidraw3", kSendLine},
        {"a line naming another node", send, "/dev/hidraw5", "/dev/hidraw5: " + kSendLine},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FailureFacts facts = c.facts;
        facts.node = c.node;
        EXPECT_EQ(failure_hints(facts), std::vector<std::string>{c.line});
    }
    // Nothing to say stays nothing, node or not.
    FailureFacts nothing;
    nothing.node = "/dev/hidraw3";
    EXPECT_TRUE(failure_hints(nothing).empty());
}

TEST(HidprogCliHints, NothingKnownGivesNoHintAndEveryDeniedNodeItsOwnLine) {
    EXPECT_TRUE(failure_hints(FailureFacts{}).empty());
    const auto lines = failure_hints(Facts({}, true, {"/dev/hidraw1", "/dev/hidraw4"}));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[1].find("/dev/hidraw4"), std::string::npos);
}

TEST(HidprogCliHints, UnreachableDevicesAreCountedThenListed) {
    EXPECT_TRUE(unreachable_lines({}).empty());
    const auto lines = unreachable_lines(
        {"bus 1 device 4 (1d6b:0002): permission denied", "bus 2 device 1 (0bda:8153): busy"});
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_NE(lines[0].find("could not ask 2 USB devices"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[2], "not asked: bus 2 device 1 (0bda:8153): busy");
}

}  // namespace
}  // namespace quell::hid::cli
