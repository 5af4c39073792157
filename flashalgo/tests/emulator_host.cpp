#include "flashalgo/tests/emulator_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace flashalgo {

namespace {

constexpr uint32_t kStackCanary = 0xC0DEFACE;
constexpr uint32_t kRamFill = 0xA5A5A5A5;  // a host's RAM is not clean where it loads nothing
constexpr uint32_t kZeroedAfterImage = 0x100;

// r4 to r11 as the host leaves them before a call; r9 is replaced by the static base.
constexpr std::array<int, 8> kCalleeSaved = {UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,
                                             UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                             UC_ARM_REG_R10, UC_ARM_REG_R11};

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

uint32_t ReadReg(uc_engine* uc, int reg) {
    uint32_t value = 0;
    uc_reg_read(uc, reg, &value);
    return value;
}

void WriteReg(uc_engine* uc, int reg, uint32_t value) { uc_reg_write(uc, reg, &value); }

// uc_hook_add takes its callback as a plain pointer.
template <typename F>
void* AsHookPointer(F* callback) {
    void* pointer = nullptr;
    static_assert(sizeof pointer == sizeof callback);
    std::memcpy(&pointer, &callback, sizeof pointer);
    return pointer;
}

}  // namespace

uc_engine* OpenCortexM0(uc_err& error) {
    uc_engine* uc = nullptr;
    error = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc);
    if (error != UC_ERR_OK) return nullptr;
    error = uc_ctl_set_cpu_model(uc, int{UC_CPU_ARM_CORTEX_M0});
    if (error != UC_ERR_OK) {
        uc_close(uc);
        return nullptr;
    }
    return uc;
}

std::string CallResult::Describe() const {
    std::string text = "error " + std::string(uc_strerror(error));
    text += returned ? ", returned r0=" + Hex(r0) : ", did not return within the budget";
    if (!sp_restored) text += ", stack pointer not restored";
    if (!callee_saved_kept) text += ", a callee-saved register changed";
    for (const auto& f : faults) text += ", " + f;
    return text;
}

std::unique_ptr<EmulatedHost> EmulatedHost::Create(const ElfFile& image, uint32_t load_base,
                                                   FlashModel& flash, std::string& error) {
    std::unique_ptr<EmulatedHost> host(new EmulatedHost(flash));
    host->load_base_ = load_base;

    const auto* code = image.FindSection("PrgCode");
    const auto* data = image.FindSection("PrgData");
    if (code == nullptr || data == nullptr) {
        error = "image has no PrgCode or PrgData";
        return nullptr;
    }
    const ElfSegment* segment = nullptr;
    for (const auto& s : image.segments()) {
        if (s.type == elf::kPtLoad && s.vaddr <= code->addr && code->end() <= s.vaddr + s.memsz) {
            segment = &s;
        }
    }
    if (segment == nullptr || data->end() > segment->vaddr + segment->memsz) {
        error = "no loadable segment holds PrgCode and PrgData";
        return nullptr;
    }
    const uint32_t image_end = load_base + segment->vaddr + segment->memsz;
    if (load_base % 4 != 0 || load_base < ram::kBase ||
        image_end + kZeroedAfterImage > ram::kBuffer) {
        error = "load address " + Hex(load_base) + " does not fit the RAM layout";
        return nullptr;
    }
    host->static_base_ = load_base + data->addr;
    host->code_begin_ = load_base + code->addr;
    host->code_end_ = load_base + code->end();
    for (const auto& s : image.symbols()) {
        if (s.type == elf::kSttFunc && s.bind == elf::kStbGlobal) host->symbols_.push_back(s);
    }

    uc_err err = UC_ERR_OK;
    host->uc_ = OpenCortexM0(err);
    if (host->uc_ == nullptr) {
        error = std::string("cannot open a Cortex-M0: ") + uc_strerror(err);
        return nullptr;
    }
    uc_engine* uc = host->uc_;
    struct Mmio {
        uint32_t base;
        uint32_t size;
    };
    const std::array<Mmio, 4> mmio = {{{part::kFlashRegs, 0x1000},
                                       {part::kClockBlock, 0x1000},
                                       {part::kMainBase, part::kMainSize},
                                       {part::kInfoBase, 0x1000}}};
    err = uc_mem_map(uc, ram::kBase, ram::kSize, UC_PROT_ALL);
    for (size_t i = 0; err == UC_ERR_OK && i < mmio.size(); i++) {
        host->regions_[i] = {host.get(), mmio[i].base};
        err = uc_mmio_map(uc, mmio[i].base, mmio[i].size, MmioRead, &host->regions_[i], MmioWrite,
                          &host->regions_[i]);
    }
    if (err != UC_ERR_OK) {
        error = std::string("cannot map target memory: ") + uc_strerror(err);
        return nullptr;
    }

    std::vector<uint8_t> fill(ram::kSize);
    for (size_t i = 0; i < fill.size(); i += 4) std::memcpy(&fill[i], &kRamFill, 4);
    host->WriteRam(ram::kBase, fill);
    // The loaded segment, zeros for any part of it not in the file, and zeros after it.
    const auto bytes = image.SegmentBytes(*segment);
    host->WriteRam(load_base + segment->vaddr, bytes);
    host->WriteRam(load_base + segment->vaddr + segment->filesz,
                   std::vector<uint8_t>(segment->memsz - segment->filesz + kZeroedAfterImage));
    const uint8_t bkpt[] = {0x00, 0xBE};
    host->WriteRam(ram::kBreakpoint, bkpt);
    host->FillStackCanary();
    WriteReg(uc, UC_ARM_REG_SP, ram::kStackTop);

    uc_hook hook{};
    err = uc_hook_add(uc, &hook, UC_HOOK_CODE, AsHookPointer(&OnCode), host.get(), uint64_t{1},
                      uint64_t{0});
    if (err == UC_ERR_OK) {
        err = uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, AsHookPointer(&OnCodeWrite), host.get(),
                          uint64_t{host->code_begin_}, uint64_t{host->code_end_ - 1});
    }
    if (err != UC_ERR_OK) {
        error = std::string("cannot hook the emulator: ") + uc_strerror(err);
        return nullptr;
    }
    return host;
}

EmulatedHost::~EmulatedHost() {
    if (uc_ != nullptr) uc_close(uc_);
}

void EmulatedHost::WriteRam(uint32_t address, std::span<const uint8_t> bytes) {
    uc_mem_write(uc_, address, bytes.data(), bytes.size());
}

std::vector<uint8_t> EmulatedHost::ReadRam(uint32_t address, size_t size) {
    std::vector<uint8_t> bytes(size);
    uc_mem_read(uc_, address, bytes.data(), size);
    return bytes;
}

void EmulatedHost::FillStackCanary() {
    std::vector<uint8_t> canary(ram::kStackTop - ram::kStackLimit);
    for (size_t i = 0; i < canary.size(); i += 4) std::memcpy(&canary[i], &kStackCanary, 4);
    WriteRam(ram::kStackLimit, canary);
}

uint32_t EmulatedHost::LowestStackWrite() const {
    std::vector<uint8_t> stack(ram::kStackTop - ram::kStackLimit);
    uc_mem_read(uc_, ram::kStackLimit, stack.data(), stack.size());
    for (size_t i = 0; i < stack.size(); i += 4) {
        uint32_t word = 0;
        std::memcpy(&word, &stack[i], 4);
        if (word != kStackCanary) return ram::kStackLimit + static_cast<uint32_t>(i);
    }
    return ram::kStackTop;
}

CallResult EmulatedHost::Call(std::string_view entry, std::initializer_list<uint32_t> args) {
    CallResult result;
    const ElfSymbol* symbol = nullptr;
    for (const auto& s : symbols_) {
        if (s.name == entry) symbol = &s;
    }
    if (symbol == nullptr || args.size() > 4) {
        result.error = UC_ERR_ARG;
        result.faults.push_back("no entry point " + std::string(entry) + " taking " +
                                std::to_string(args.size()) + " arguments");
        return result;
    }

    if (entry == "Init") WriteReg(uc_, UC_ARM_REG_SP, ram::kStackTop);
    const uint32_t sp = ReadReg(uc_, UC_ARM_REG_SP);
    int reg = UC_ARM_REG_R0;
    for (const uint32_t a : args) WriteReg(uc_, reg++, a);
    std::array<uint32_t, kCalleeSaved.size()> saved{};
    for (size_t i = 0; i < kCalleeSaved.size(); i++) {
        saved[i] = kCalleeSaved[i] == UC_ARM_REG_R9 ? static_base_
                                                    : 0x0E0E0000u + static_cast<uint32_t>(i);
        WriteReg(uc_, kCalleeSaved[i], saved[i]);
    }
    WriteReg(uc_, UC_ARM_REG_LR, ram::kBreakpoint | 1u);

    FillStackCanary();
    work_ = polls_ = 0;
    faults_.clear();
    result.error = uc_emu_start(uc_, load_base_ + symbol->value, ram::kBreakpoint, 0, budget);

    result.returned = ReadReg(uc_, UC_ARM_REG_PC) == ram::kBreakpoint;
    result.r0 = ReadReg(uc_, UC_ARM_REG_R0);
    result.instructions = work_;
    result.poll_instructions = polls_;
    result.sp_restored = ReadReg(uc_, UC_ARM_REG_SP) == sp;
    result.callee_saved_kept = true;
    for (size_t i = 0; i < kCalleeSaved.size(); i++) {
        if (ReadReg(uc_, kCalleeSaved[i]) != saved[i]) result.callee_saved_kept = false;
    }
    const uint32_t lowest = LowestStackWrite();
    result.stack_used = lowest < sp ? sp - lowest : 0;
    if (lowest == ram::kStackLimit) result.faults.emplace_back("stack overflowed the watched area");
    max_stack_used_ = std::max(max_stack_used_, result.stack_used);
    result.faults.insert(result.faults.end(), faults_.begin(), faults_.end());
    return result;
}

uint64_t EmulatedHost::MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* region = static_cast<Region*>(user);
    return region->host->flash_.Read(region->base + static_cast<uint32_t>(offset), size);
}

void EmulatedHost::MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                             void* user) {
    auto* region = static_cast<Region*>(user);
    region->host->flash_.Write(region->base + static_cast<uint32_t>(offset), size,
                               static_cast<uint32_t>(value));
}

void EmulatedHost::OnCode(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    auto* host = static_cast<EmulatedHost*>(user);
    // A poll that found the controller busy and the loop instructions up to the next SR read
    // are waiting, not work; they are counted apart.
    if (host->flash_.polling()) {
        host->polls_++;
    } else {
        host->work_++;
    }
    if ((address < host->code_begin_ || address >= host->code_end_) &&
        address != ram::kBreakpoint) {
        host->faults_.push_back("executed " + Hex(address) + ", outside PrgCode");
        uc_emu_stop(uc);
    }
}

void EmulatedHost::OnCodeWrite(uc_engine*, uc_mem_type, uint64_t address, int, int64_t,
                               void* user) {
    static_cast<EmulatedHost*>(user)->faults_.push_back("wrote to its own code at " + Hex(address));
}

}  // namespace flashalgo
