// Plays the debug host for the real flash algorithm image on an emulated Cortex-M0: loads
// PrgCode and PrgData at a chosen RAM address and calls the entry points the way a CMSIS host
// does, with the flash controller, the flash arrays and the clock-control register served by a
// FlashModel.
//
// The calling convention: arguments in r0 to r3, r9 the start of PrgData, lr the address of a
// BKPT with the Thumb bit set, the result in r0. The stack pointer is set when the image is
// loaded and again before each Init, never for the other calls, which run on whatever Init left.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flashalgo/tests/flash_model.h"
#include "flashalgo/tools/elf32.h"

namespace flashalgo {

// Target RAM and what the host keeps in it.
namespace ram {
inline constexpr uint32_t kBase = 0x20000000;
inline constexpr uint32_t kSize = 0x10000;
inline constexpr uint32_t kBuffer = 0x2000A000;  // ProgramPage's source bytes
inline constexpr uint32_t kBufferSize = 0x800;
inline constexpr uint32_t kStackLimit = 0x2000C000;  // watched for use from here up
inline constexpr uint32_t kStackTop = 0x2000E000;
inline constexpr uint32_t kBreakpoint = 0x2000FF00;  // a BKPT the entry points return to
}  // namespace ram

// Opens Unicorn as a Cortex-M0. The model must be set right after opening: UC_MODE_MCLASS
// alone gives a Cortex-M33, which runs Thumb-2 code the part cannot.
uc_engine* OpenCortexM0(uc_err& error);

struct CallResult {
    uc_err error = UC_ERR_OK;
    bool returned = false;  // reached the breakpoint within the instruction budget
    uint32_t r0 = 0;
    uint64_t instructions = 0;       // executed, busy-wait polls left out
    uint64_t poll_instructions = 0;  // executed while SR still read BSY
    uint32_t stack_used = 0;         // bytes below the stack pointer the call wrote
    bool sp_restored = false;
    bool callee_saved_kept = false;   // r4 to r11 as the host left them
    std::vector<std::string> faults;  // harness-level findings, such as code written to

    bool ok() const {
        return error == UC_ERR_OK && returned && sp_restored && callee_saved_kept && faults.empty();
    }
    std::string Describe() const;
};

class EmulatedHost {
public:
    // Loads the image's first loadable segment (PrgCode and PrgData) at `load_base`.
    static std::unique_ptr<EmulatedHost> Create(const ElfFile& image, uint32_t load_base,
                                                FlashModel& flash, std::string& error);
    ~EmulatedHost();
    EmulatedHost(const EmulatedHost&) = delete;
    EmulatedHost& operator=(const EmulatedHost&) = delete;

    CallResult Call(std::string_view entry, std::initializer_list<uint32_t> args = {});

    void WriteRam(uint32_t address, std::span<const uint8_t> bytes);
    std::vector<uint8_t> ReadRam(uint32_t address, size_t size);

    uint32_t load_base() const { return load_base_; }
    uint32_t static_base() const { return static_base_; }
    uint32_t max_stack_used() const { return max_stack_used_; }

    // Instructions one call may run before it counts as hung.
    uint64_t budget = 2'000'000;

private:
    struct Region {
        EmulatedHost* host;
        uint32_t base;
    };

    EmulatedHost(FlashModel& flash) : flash_(flash) {}
    static uint64_t MmioRead(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void MmioWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value,
                          void* user);
    static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    static void OnCodeWrite(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                            int64_t value, void* user);
    void FillStackCanary();
    uint32_t LowestStackWrite() const;

    FlashModel& flash_;
    uc_engine* uc_ = nullptr;
    std::array<Region, 4> regions_{};
    std::vector<ElfSymbol> symbols_;
    uint32_t load_base_ = 0;
    uint32_t static_base_ = 0;
    uint32_t code_begin_ = 0;
    uint32_t code_end_ = 0;
    uint32_t max_stack_used_ = 0;
    uint64_t work_ = 0;
    uint64_t polls_ = 0;
    std::vector<std::string> faults_;
};

}  // namespace flashalgo
