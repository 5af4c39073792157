#include "flashalgo/tests/flash_model.h"

#include <algorithm>
#include <cstdio>

namespace flashalgo {

namespace {

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

bool InMain(uint32_t address) {
    return address >= part::kMainBase && address - part::kMainBase < part::kMainSize;
}

bool InInfo(uint32_t address) {
    return address >= part::kInfoBase &&
           address - part::kInfoBase < part::kInfoPages * part::kInfoPageSize;
}

}  // namespace

FlashModel::FlashModel()
    : main_(part::kMainSize / 4, part::kErasedWord),
      keys_{{{part::kPelock, part::kPekey1, part::kPekey2},
             {part::kPrglock, part::kPrgkey1, part::kPrgkey2},
             {part::kOptlock, part::kOptkey1, part::kOptkey2}}} {
    for (auto& page : info_) page.assign(part::kInfoPageSize / 4, part::kErasedWord);
    Reset();
}

void FlashModel::Reset() {
    pecr_ = part::kLocks;
    sr_ = 0;
    busy_left_ = 0;
    polling_ = false;
    for (auto& k : keys_) {
        k.half_done = false;
        k.jammed = false;
    }
}

uint32_t* FlashModel::FlashWord(uint32_t address) {
    // The const twin finds the word; this one only lends it out writable.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    return const_cast<uint32_t*>(static_cast<const FlashModel*>(this)->FlashWord(address));
}

const uint32_t* FlashModel::FlashWord(uint32_t address) const {
    if (InMain(address)) return &main_[(address - part::kMainBase) / 4];
    if (InInfo(address)) {
        const uint32_t offset = address - part::kInfoBase;
        return &info_[offset / part::kInfoPageSize][(offset % part::kInfoPageSize) / 4];
    }
    return nullptr;
}

uint32_t FlashModel::MainWord(uint32_t address) const { return *FlashWord(address); }
void FlashModel::SetMainWord(uint32_t address, uint32_t value) { *FlashWord(address) = value; }

uint32_t FlashModel::InfoWord(unsigned page, uint32_t offset) const {
    return info_.at(page).at(offset / 4);
}

void FlashModel::SetInfoWord(unsigned page, uint32_t offset, uint32_t value) {
    info_.at(page).at(offset / 4) = value;
}

void FlashModel::FillMain(uint32_t value) { std::fill(main_.begin(), main_.end(), value); }

void FlashModel::FillInfoPage(unsigned page, uint32_t value) {
    std::fill(info_.at(page).begin(), info_.at(page).end(), value);
}

void FlashModel::Violation(std::string what) { violations_.push_back(std::move(what)); }

uint32_t FlashModel::Read(uint32_t address, unsigned size) {
    uint32_t value = 0;
    if (address >= part::kFlashRegs && address < part::kFlashRegs + 0x1000) {
        value = ReadRegister(address, size);
    } else if (address >= part::kClockBlock && address < part::kClockBlock + 0x1000) {
        if (address == part::kClockReg && size == 4) {
            value = clock_reg_;
        } else {
            Violation("read of clock control at " + Hex(address) + " size " + std::to_string(size));
        }
    } else if (const uint32_t* word = FlashWord(address & ~3u)) {
        // Flash reads of any width are fine; take the bytes out of the word.
        const unsigned shift = (address & 3u) * 8;
        const uint64_t mask = (uint64_t{1} << (size * 8)) - 1;
        if ((address & 3u) + size > 4) {
            Violation("unaligned flash read at " + Hex(address));
        } else {
            value = static_cast<uint32_t>((*word >> shift) & mask);
        }
    } else {
        Violation("read of unmodelled address " + Hex(address));
    }
    trace_.push_back({BusAccess::Kind::kRead, address, value, size});
    return value;
}

void FlashModel::Write(uint32_t address, unsigned size, uint32_t value) {
    trace_.push_back({BusAccess::Kind::kWrite, address, value, size});
    if (address >= part::kFlashRegs && address < part::kFlashRegs + 0x1000) {
        WriteRegister(address, size, value);
    } else if (address >= part::kClockBlock && address < part::kClockBlock + 0x1000) {
        if (address == part::kClockReg && size == 4) {
            clock_reg_ = value;
        } else {
            Violation("write of clock control at " + Hex(address));
        }
    } else if (InMain(address) || InInfo(address)) {
        WriteFlash(address, size, value);
    } else {
        Violation("write to unmodelled address " + Hex(address));
    }
}

uint32_t FlashModel::ReadRegister(uint32_t address, unsigned size) {
    if (size != 4 || (address & 3u) != 0) {
        Violation("controller register " + Hex(address) + " read with size " +
                  std::to_string(size));
        return 0;
    }
    // A key pair is two consecutive controller accesses; anything in between breaks it.
    for (auto& k : keys_) {
        if (k.half_done) {
            k.half_done = false;
            k.jammed = true;
            Violation("controller read between the two keys of a pair");
        }
    }
    switch (address) {
        case part::kPecr:
            return pecr_;
        case part::kSr:
            if (busy_left_ > 0) {
                busy_left_--;
                busy_polls_++;
                polling_ = true;
                return sr_ | part::kBsy;
            }
            polling_ = false;
            return sr_;
        case part::kOptr:
            return optr_;
        case part::kWrprot:
            return wrprot_;
        default:
            Violation("read of unused controller register " + Hex(address));
            return 0;
    }
}

void FlashModel::WriteRegister(uint32_t address, unsigned size, uint32_t value) {
    if (size != 4 || (address & 3u) != 0) {
        Violation("controller register " + Hex(address) + " written with size " +
                  std::to_string(size));
        return;
    }
    const bool is_key =
        address == part::kPekeyr || address == part::kPrgkeyr || address == part::kOptkeyr;
    for (auto& k : keys_) {
        const bool same_register = (address == part::kPekeyr && k.bit == part::kPelock) ||
                                   (address == part::kPrgkeyr && k.bit == part::kPrglock) ||
                                   (address == part::kOptkeyr && k.bit == part::kOptlock);
        if (k.half_done && !same_register) {
            k.half_done = false;
            k.jammed = true;
            Violation("controller write between the two keys of a pair");
        }
    }
    if (is_key) {
        if (address == part::kPekeyr) WriteKey(keys_[0], value, "PEKEYR");
        if (address == part::kPrgkeyr) WriteKey(keys_[1], value, "PRGKEYR");
        if (address == part::kOptkeyr) WriteKey(keys_[2], value, "OPTKEYR");
        return;
    }
    if (busy_left_ > 0) {
        Violation("controller register " + Hex(address) + " written while BSY");
        return;
    }
    switch (address) {
        case part::kPecr:
            if ((pecr_ & part::kPelock) != 0) {
                Violation("PECR written while PELOCK is set: " + Hex(value));
                return;
            }
            // Lock bits can be set by a write but only cleared by their keys.
            pecr_ = (pecr_ & part::kLocks) | (value & part::kLocks) |
                    (value & (part::kProg | part::kErase | part::kMassErase));
            return;
        case part::kOptr:
        case part::kWrprot:
            if ((pecr_ & (part::kPelock | part::kOptlock)) != 0) {
                Violation("option register " + Hex(address) + " written while locked");
                return;
            }
            (address == part::kOptr ? optr_ : wrprot_) = value;
            return;
        default:
            Violation("write to unused controller register " + Hex(address));
    }
}

void FlashModel::WriteKey(KeyLock& lock, uint32_t value, const char* reg) {
    const std::string name(reg);
    if (lock.jammed) {
        Violation(name + " written after a wrong key sequence");
        return;
    }
    if (lock.bit != part::kPelock && (pecr_ & part::kPelock) != 0) {
        lock.jammed = true;
        Violation(name + " written while PELOCK is set");
        return;
    }
    if ((pecr_ & lock.bit) == 0) {
        lock.jammed = true;
        Violation(name + " written while its lock is already open");
        return;
    }
    if (!lock.half_done && value == lock.key1) {
        lock.half_done = true;
    } else if (lock.half_done && value == lock.key2) {
        lock.half_done = false;
        pecr_ &= ~lock.bit;
    } else {
        lock.half_done = false;
        lock.jammed = true;
        Violation("wrong key " + Hex(value) + " written to " + name);
    }
}

void FlashModel::StartOperation() {
    operations_++;
    busy_left_ = busy_reads;
}

void FlashModel::WriteFlash(uint32_t address, unsigned size, uint32_t value) {
    if (size != 4 || (address & 3u) != 0) {
        Violation("flash written at " + Hex(address) + " with size " + std::to_string(size));
        return;
    }
    if (busy_left_ > 0) {
        Violation("flash written at " + Hex(address) + " while BSY");
        return;
    }
    const bool main = InMain(address);
    const uint32_t needed = part::kPelock | (main ? part::kPrglock : part::kOptlock);
    if ((pecr_ & needed) != 0) {
        sr_ |= part::kWrperr;
        Violation("flash written at " + Hex(address) + " while locked (PECR " + Hex(pecr_) + ")");
        return;
    }
    if ((pecr_ & part::kMassErase) != 0) {
        if (!main) {
            Violation("mass erase started at information address " + Hex(address));
            return;
        }
        std::fill(main_.begin(), main_.end(), part::kErasedWord);
        StartOperation();
        return;
    }
    if ((pecr_ & part::kErase) != 0) {
        const uint32_t page_size = main ? part::kSectorSize : part::kInfoPageSize;
        const uint32_t first = address & ~(page_size - 1);
        for (uint32_t a = first; a < first + page_size; a += 4) *FlashWord(a) = part::kErasedWord;
        StartOperation();
        return;
    }
    uint32_t* word = FlashWord(address);
    if (*word != part::kErasedWord) {
        Violation("flash word at " + Hex(address) + " programmed without an erase (holds " +
                  Hex(*word) + ")");
    }
    *word = value;
    StartOperation();
}

}  // namespace flashalgo
