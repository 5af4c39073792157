// The boot loader's read answers as a hostile device could give them, taken
// by the session's fetch and compare path (Verify, Read, Auto Update). The
// transport is the in-process simulator, the hook the tests use, with its
// feature answers rewritten by the input: passed on, one byte changed, a
// failed call, or an answer made wholly of input bytes. The first bytes
// may also change the report length the capabilities give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/part.h"
#include "fuzz/harness_check.h"
#include "hidprog/core/clock.h"
#include "hidprog/core/isp_session.h"
#include "hidprog/core/transport.h"
#include "hidprog/sim/sim_chip_walk.h"
#include "hidprog/sim/sim_config.h"
#include "hidprog/sim/sim_transport.h"
#include "hidprog/tests/recording_sinks.h"

namespace {

constexpr const char* kHarness = "hid_answer";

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

class FuzzedAnswers final : public HidTransport {
public:
    FuzzedAnswers(HidTransport& inner, Script& script) : inner_(inner), script_(script) {}

    void override_report_length(std::uint16_t length) {
        report_length_ = length;
        override_length_ = true;
    }

    bool enumerate(std::vector<HidInterface>& interfaces) override {
        return inner_.enumerate(interfaces);
    }
    HidHandle open(const HidInterface& interface) override { return inner_.open(interface); }
    void close(HidHandle handle) override { inner_.close(handle); }
    bool get_attributes(HidHandle handle, HidAttributes& attributes) override {
        return inner_.get_attributes(handle, attributes);
    }
    bool get_caps(HidHandle handle, HidCaps& caps) override {
        if (!inner_.get_caps(handle, caps)) return false;
        if (override_length_) caps.FeatureReportByteLength = report_length_;
        return true;
    }
    bool get_indexed_string(HidHandle handle, int index, std::u16string& text) override {
        return inner_.get_indexed_string(handle, index, text);
    }
    bool set_feature(HidHandle handle, const std::uint8_t* report, std::size_t length) override {
        QUELL_FUZZ_EXPECT(kHarness, length <= ISP_REPORT_LENGTH);
        return inner_.set_feature(handle, report, length);
    }
    bool get_feature(HidHandle handle, std::uint8_t* report, std::size_t length) override {
        QUELL_FUZZ_EXPECT(kHarness, length <= ISP_REPORT_LENGTH);
        // The device's answer in a buffer of exactly the length asked for.
        auto answer = std::make_unique<std::uint8_t[]>(length);
        std::copy(report, report + length, answer.get());
        const bool ok = inner_.get_feature(handle, answer.get(), length);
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
                script_.take(answer.get(), length);
                break;
        }
        std::copy(answer.get(), answer.get() + length, report);
        return ok;
    }
    const HidFailure& last_failure() const override { return inner_.last_failure(); }

private:
    HidTransport& inner_;
    Script& script_;
    bool override_length_ = false;
    std::uint16_t report_length_ = 0;
};

// An image the erased flash matches, and a dump path, both made once per process.
struct Files {
    std::string image;
    std::string dump;
};
const Files& files() {
    static const Files made = [] {
        const std::string base = "/tmp/quell-hid-answer-fuzz-" + std::to_string(getpid());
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
    const quell::Part& part = (setup & 0x10) != 0 ? quell::QUELLINE : quell::QUELLARD;

    quell::hidsim::SimConfig config;
    config.flash_size = static_cast<std::uint32_t>(part.flash_size);
    VirtualClock clock;
    quell::hidsim::SimulatedHidTransport simulated(config, clock);
    FuzzedAnswers transport(simulated, script);
    if ((setup & 0x20) != 0) {
        const auto high = script.byte();
        transport.override_report_length(static_cast<std::uint16_t>((high << 8) | script.byte()));
    }
    quell::hidsim::SimulatedChipWalk walk;
    test::RecordingSinks sinks;
    {
        IspSession session(part, transport, walk, clock, sinks.sinks());
        session.m_fields.m_strFilePath = files().image;
        sinks.controls.m_strFilePath = files().image;
        sinks.file_answers.push_back(files().dump);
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
        QUELL_FUZZ_EXPECT(kHarness, session.g_hIspDevice == INVALID_HANDLE_VALUE);
    }
    // No session leaves the device open behind it.
    QUELL_FUZZ_EXPECT(kHarness, simulated.open_handle_count() == 0);
    return 0;
}
