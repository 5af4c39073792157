// The boot loader's read answers as a hostile device could give them, taken
// by the session's fetch and compare path (Verify, Read, Auto Update). The
// transport is the in-process simulator, the hook the tests use, with its
// feature answers rewritten by the input: passed on, one byte changed, a
// failed call, or an answer made wholly of input bytes.
//
// Input layout:
//   byte 0   setup: bits 0-1 the operation (Verify, Read, Auto Update,
//            Verify then Read), bit 4 the 32 KB part, bit 5 two more bytes
//            (high, low) for the report length the capabilities give, bit 6
//            (32 KB part only) the device answers on its own once the
//            input's answers are used up, so the operations can finish;
//   next     how many fetches the input answers (0 to 7); without bit 6
//            the fetch after them fails and the operation stops there;
//   then     per answered fetch an action byte and its operands.
// Every fetch past the first few answers the same erased block, so the
// budget keeps an input to the blocks whose answers it decides instead of
// spending most of its time on hundreds of identical reads.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "common/clock.h"
#include "common/part.h"
#include "fuzz/harness_check.h"
#include "hidprog/core/dialog_sinks.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/core/transport.h"
#include "hidprog/sim/boot_loader_model.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"

namespace {

constexpr const char* kHarness = "hid_answer";
constexpr std::uint8_t kAnsweredFetchLimit = 8;

using namespace quell::hid;

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Up to `count` bytes, in a block of exactly that many.
    std::size_t take(std::uint8_t* out, std::size_t count) {
        const std::size_t n = std::min(count, size_ - std::min(at_, size_));
        std::copy(data_ + at_, data_ + at_ + n, out);
        at_ += n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One heap block of exactly `length` bytes per report length asked for, made
// on first use and kept for the process: the device's answer lands in a
// buffer ASan bounds at its true end, without an allocation per fetch.
std::uint8_t* answer_buffer(std::size_t length) {
    static std::array<std::unique_ptr<std::uint8_t[]>, ISP_REPORT_LENGTH + 1> buffers;
    auto& buffer = buffers[length];
    if (!buffer) buffer = std::make_unique<std::uint8_t[]>(length);
    return buffer.get();
}

const std::array<std::uint8_t, quell::hidsim::kBlockLength>& erased_block() {
    static const auto block = [] {
        std::array<std::uint8_t, quell::hidsim::kBlockLength> b{};
        b.fill(0xFF);
        return b;
    }();
    return block;
}

class FuzzedAnswers final : public ForwardingTransport {
public:
    FuzzedAnswers(HidTransport& inner, Script& script, std::size_t answered, bool answer_to_end)
        : ForwardingTransport(inner),
          inner_(inner),
          script_(script),
          answered_(answered),
          answer_to_end_(answer_to_end) {}

    void override_report_length(std::uint16_t length) {
        report_length_ = length;
        override_length_ = true;
    }

    bool get_caps(HidHandle handle, HidCaps& caps) override {
        // Every open would parse the same constant descriptor again (the
        // report descriptor harness covers the parser): parsed once per
        // process, and afterwards the handle is still put to the simulator,
        // so a closed handle or a device gone fails as it would.
        static std::optional<HidCaps> parsed;
        if (!parsed) {
            if (!inner_.get_caps(handle, caps)) return false;
            parsed = caps;
        } else {
            HidAttributes attributes;
            if (!inner_.get_attributes(handle, attributes)) return false;
            caps = *parsed;
        }
        if (override_length_) caps.FeatureReportByteLength = report_length_;
        return true;
    }
    bool set_feature(HidHandle handle, const std::uint8_t* report, std::size_t length) override {
        QUELL_FUZZ_EXPECT(kHarness, length <= ISP_REPORT_LENGTH);
        namespace sim = quell::hidsim;
        const bool whole_report =
            report != nullptr && length == sim::BootLoaderModel::kReportLength;
        if (whole_report && report[0] == sim::kDataReportId && report[1] == sim::kCmdWrite &&
            block_writes_++ > 0 &&
            std::memcmp(report + sim::kDataOffset, erased_block().data(), sim::kBlockLength) == 0) {
            // Auto Update writes every block before it reads one back. The
            // simulator takes the first; the rest carry erased data, which
            // leaves erased flash as it is, so they are acknowledged here
            // and an update costs the blocks its answers decide.
            return true;
        }
        if (whole_report && answered_ == 0 && answer_to_end_ &&
            report[0] == sim::kCommandReportId && report[1] == sim::kCmdRead) {
            // The tail of a run to the end: the erased device is played
            // here, so finishing an operation costs no simulator traffic.
            tail_answer_due_ = true;
            return true;
        }
        tail_answer_due_ = false;
        return inner_.set_feature(handle, report, length);
    }
    bool get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) override {
        QUELL_FUZZ_EXPECT(kHarness, length <= ISP_REPORT_LENGTH);
        if (answered_ == 0) {
            // The input's answers are used up: the device stops answering,
            // unless the input asked for it to answer on its own.
            if (!answer_to_end_) return false;
            if (!tail_answer_due_) return inner_.get_feature(handle, report, length);
            namespace sim = quell::hidsim;
            if (length != sim::BootLoaderModel::kReportLength) return false;
            report[0] = sim::kDataReportId;
            std::fill(report + 1, report + sim::kDataOffset, sim::BootLoaderModel::kAnswerFill);
            std::fill(report + sim::kDataOffset, report + length, std::uint8_t{0xFF});
            return true;
        }
        --answered_;
        std::uint8_t* answer = answer_buffer(length);
        std::copy(report, report + length, answer);
        const bool ok = inner_.get_feature(handle, answer, length);
        switch (script_.done() ? 0 : script_.byte() % 4) {
            case 0:
                break;
            case 1: {
                const std::size_t at = script_.byte();
                const std::size_t index = at + (at < 128 ? 0 : ISP_DATA_OFFSET);
                if (index < length) answer[index] = script_.byte();
                break;
            }
            case 2:
                return false;
            case 3:
                script_.take(answer, length);
                break;
        }
        std::copy(answer, answer + length, report);
        return ok;
    }

private:
    HidTransport& inner_;
    Script& script_;
    std::size_t answered_;
    bool answer_to_end_;
    bool tail_answer_due_ = false;
    int block_writes_ = 0;
    bool override_length_ = false;
    std::uint16_t report_length_ = 0;
};

// The dialog reduced to what the operations need of it: the dump path for
// Read's save dialog, and the state the checks look at. Nothing is recorded,
// so a block costs no strings.
class QuietDialog final : public MessageSink,
                          public FieldSink,
                          public ProgressSink,
                          public ButtonSink,
                          public FileDialogSink {
public:
    explicit QuietDialog(const std::string& dump) : dump_(dump) {}
    DialogSinks sinks() { return DialogSinks{*this, *this, *this, *this, *this}; }

    void message_box(std::string_view, MessageIcon, MessageOwner) override {}
    // The controls keep what the session showed, so taking the fields
    // leaves the image path in place.
    void show_fields(const DialogFields&) override {}
    void take_fields(DialogFields&) override {}
    void progress_range(int, int) override {}
    void progress_position(int) override {}
    void progress_step(int) override {}
    void DisableOperationButtons() override { buttons_enabled = false; }
    void EnableOperationButtons() override { buttons_enabled = true; }
    std::optional<std::string> choose_file(const FileDialogRequest&) override { return dump_; }

    bool buttons_enabled = true;

private:
    const std::string& dump_;
};

// An image the erased flash matches, and a dump path, both made once per
// process. Under /dev/shm where there is one, so that a Read that finishes
// syncs memory, not a disk.
struct Files {
    std::string image;
    std::string dump;
};
const Files& files() {
    static const Files made = [] {
        const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        const std::string base = folder + "/quell-hid-answer-fuzz-" + std::to_string(getpid());
        Files f{base + ".bin", base + ".dmp"};
        if (std::FILE* out = std::fopen(f.image.c_str(), "wb")) {
            const std::vector<char> erased(600, '\xFF');
            std::fwrite(erased.data(), 1, erased.size(), out);
            std::fclose(out);
        }
        return f;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(data, size);
    const std::uint8_t setup = script.byte();
    const bool small_part = (setup & 0x10) != 0;
    const quell::Part& part = small_part ? quell::QUELLINE : quell::QUELLARD;
    const bool override_length = (setup & 0x20) != 0;
    std::uint16_t report_length = 0;
    if (override_length) {
        const auto high = script.byte();
        report_length = static_cast<std::uint16_t>((high << 8) | script.byte());
    }
    // A full run costs a read per block, so it is kept to the part with fewer.
    const bool answer_to_end = small_part && (setup & 0x40) != 0;
    const std::size_t answered = script.byte() % kAnsweredFetchLimit;

    // The simulator, clock and session are made anew for every input: the
    // simulator logs every call and a boot loader that took the exit command
    // stays gone, so one kept across inputs would answer each input after
    // the ones before it, and its growing log would have libFuzzer's leak
    // check scan the heap after every input.
    quell::hidsim::SimConfig config;
    config.flash_size = static_cast<std::uint32_t>(part.flash_size);
    quell::VirtualClock clock;
    quell::hidsim::SimulatedHidTransport simulated(config, clock);
    FuzzedAnswers transport(simulated, script, answered, answer_to_end);
    if (override_length) transport.override_report_length(report_length);
    quell::hidsim::SimulatedChipWalk walk;
    QuietDialog dialog(files().dump);
    {
        IspSession session(part, transport, walk, clock, dialog.sinks());
        session.set_file_path(files().image);
        switch (setup % 4) {
            case 0:
                session.OnVerify();
                break;
            case 1:
                session.OnRead();
                break;
            case 2:
                session.OnAutoUpdate();
                break;
            case 3:
                session.OnVerify();
                session.OnRead();
                break;
        }
        QUELL_FUZZ_EXPECT(kHarness, session.g_hIspDevice() == INVALID_HANDLE_VALUE);
    }
    // No session leaves the device open behind it, nor the buttons disabled.
    QUELL_FUZZ_EXPECT(kHarness, simulated.open_handle_count() == 0);
    QUELL_FUZZ_EXPECT(kHarness, dialog.buttons_enabled);
    return 0;
}
