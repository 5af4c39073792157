// A model of the QUELLARD flash controller, its main array, its two information pages and the
// clock-control register, as the emulated algorithm sees them over the bus. It enforces the
// controller's rules strictly, so that an algorithm that breaks one shows up in `violations()`
// instead of working by luck:
//   - PECR takes writes only while PELOCK is clear, and a write never clears a lock bit;
//   - a lock opens only through its key pair, KEY1 then KEY2 with no other controller access in
//     between; PRGKEYR and OPTKEYR need PELOCK clear; a wrong key, or a key for an open lock,
//     jams that lock until the next reset;
//   - flash is written in aligned 32-bit words, never while BSY, only where unlocked (PRGLOCK for
//     the main array, OPTLOCK for the information pages), and a word is programmed only if
//     erased; ERASE or MASS_ERASE in PECR turn the write into an erase;
//   - after each erase or programmed word SR reads BSY for `busy_reads` reads.
// Every access lands in the bus trace, in order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace flashalgo {

// Addresses and bits of the part, from its documentation.
namespace part {
inline constexpr uint32_t kFlashRegs = 0x40080000;
inline constexpr uint32_t kPecr = kFlashRegs + 0x04;
inline constexpr uint32_t kPekeyr = kFlashRegs + 0x0C;
inline constexpr uint32_t kPrgkeyr = kFlashRegs + 0x10;
inline constexpr uint32_t kOptkeyr = kFlashRegs + 0x14;
inline constexpr uint32_t kSr = kFlashRegs + 0x18;
inline constexpr uint32_t kOptr = kFlashRegs + 0x28;
inline constexpr uint32_t kWrprot = kFlashRegs + 0x2C;

inline constexpr uint32_t kClockBlock = 0x4001A000;
inline constexpr uint32_t kClockReg = kClockBlock + 0x18;

inline constexpr uint32_t kMainBase = 0x10000000;
inline constexpr uint32_t kMainSize = 0x10000;
inline constexpr uint32_t kSectorSize = 0x400;
inline constexpr uint32_t kInfoBase = 0x1FF00000;
inline constexpr uint32_t kInfoPageSize = 0x400;
inline constexpr uint32_t kInfoPages = 2;

inline constexpr uint32_t kPelock = 0x001;
inline constexpr uint32_t kPrglock = 0x002;
inline constexpr uint32_t kOptlock = 0x004;
inline constexpr uint32_t kProg = 0x010;
inline constexpr uint32_t kErase = 0x100;
inline constexpr uint32_t kMassErase = 0x400;
inline constexpr uint32_t kLocks = kPelock | kPrglock | kOptlock;

inline constexpr uint32_t kBsy = 0x001;
inline constexpr uint32_t kWrperr = 0x100;

inline constexpr uint32_t kPekey1 = 0x89ABCDEF;
inline constexpr uint32_t kPekey2 = 0x02030405;
inline constexpr uint32_t kPrgkey1 = 0x8C9DAEBF;
inline constexpr uint32_t kPrgkey2 = 0x13141516;
inline constexpr uint32_t kOptkey1 = 0xFBEAD9C8;
inline constexpr uint32_t kOptkey2 = 0x24252627;

inline constexpr uint32_t kErasedWord = 0xFFFFFFFF;
}  // namespace part

struct BusAccess {
    enum class Kind { kRead, kWrite };
    Kind kind;
    uint32_t address;
    uint32_t value;
    unsigned size;

    bool operator==(const BusAccess&) const = default;
};

class FlashModel {
public:
    FlashModel();

    // Power-on state: all three locks set, no key sequence under way, arrays unchanged.
    void Reset();

    // Set-up and inspection for tests; none of these appear in the trace.
    uint32_t pecr() const { return pecr_; }
    void set_pecr(uint32_t value) { pecr_ = value; }
    uint32_t clock_reg() const { return clock_reg_; }
    void set_clock_reg(uint32_t value) { clock_reg_ = value; }
    uint32_t optr() const { return optr_; }
    uint32_t wrprot() const { return wrprot_; }
    uint32_t MainWord(uint32_t address) const;
    void SetMainWord(uint32_t address, uint32_t value);
    uint32_t InfoWord(unsigned page, uint32_t offset) const;
    void SetInfoWord(unsigned page, uint32_t offset, uint32_t value);
    void FillMain(uint32_t value);
    void FillInfoPage(unsigned page, uint32_t value);

    // SR reads that return BSY after each erase or programmed word.
    unsigned busy_reads = 3;

    // The bus, as the emulator drives it.
    uint32_t Read(uint32_t address, unsigned size);
    void Write(uint32_t address, unsigned size, uint32_t value);
    // True while the last SR read returned BSY: the code that runs now is a busy-wait poll.
    bool polling() const { return polling_; }

    const std::vector<BusAccess>& trace() const { return trace_; }
    void ClearTrace() { trace_.clear(); }
    const std::vector<std::string>& violations() const { return violations_; }
    void ClearViolations() { violations_.clear(); }
    // Flash operations (erases and programmed words) started since the counters were cleared.
    unsigned operations() const { return operations_; }
    unsigned busy_polls() const { return busy_polls_; }
    void ClearCounters() { operations_ = busy_polls_ = 0; }

private:
    struct KeyLock {
        uint32_t bit;
        uint32_t key1;
        uint32_t key2;
        bool half_done = false;  // KEY1 seen, KEY2 must come next
        bool jammed = false;
    };

    void Violation(std::string what);
    uint32_t ReadRegister(uint32_t address, unsigned size);
    void WriteRegister(uint32_t address, unsigned size, uint32_t value);
    void WriteKey(KeyLock& lock, uint32_t value, const char* reg);
    void WriteFlash(uint32_t address, unsigned size, uint32_t value);
    uint32_t* FlashWord(uint32_t address);
    const uint32_t* FlashWord(uint32_t address) const;
    void StartOperation();

    std::vector<uint32_t> main_;
    std::array<std::vector<uint32_t>, part::kInfoPages> info_;
    uint32_t pecr_ = 0;
    uint32_t sr_ = 0;
    uint32_t optr_ = 0;
    uint32_t wrprot_ = 0;
    uint32_t clock_reg_ = 0;
    std::array<KeyLock, 3> keys_;
    unsigned busy_left_ = 0;
    bool polling_ = false;
    unsigned operations_ = 0;
    unsigned busy_polls_ = 0;
    std::vector<BusAccess> trace_;
    std::vector<std::string> violations_;
};

}  // namespace flashalgo
