// The real flash algorithm image, run on an emulated Cortex-M0 against the flash controller
// model, at two load addresses. Results, bus traces and the final flash contents are checked;
// the model itself reports any broken controller rule (see flash_model.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "flashalgo/tests/built_images.h"
#include "flashalgo/tests/emulator_host.h"
#include "flashalgo/tests/flash_model.h"

namespace flashalgo {

void PrintTo(const BusAccess& a, std::ostream* os) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%u 0x%08x %s 0x%08x",
                  a.kind == BusAccess::Kind::kRead ? "R" : "W", a.size * 8, a.address,
                  a.kind == BusAccess::Kind::kRead ? "->" : "<-", a.value);
    *os << text;
}

namespace {

using part::kBsy;

// Load addresses: the start of RAM, and one that is only word aligned.
constexpr uint32_t kLoadBases[] = {0x20000000, 0x20004C04};

std::string LoadAddressName(const testing::TestParamInfo<uint32_t>& param) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%08X", param.param);
    return name;
}

BusAccess R(uint32_t address, uint32_t value) {
    return {BusAccess::Kind::kRead, address, value, 4};
}
BusAccess W(uint32_t address, uint32_t value) {
    return {BusAccess::Kind::kWrite, address, value, 4};
}

void AppendBusyWait(std::vector<BusAccess>& trace, unsigned busy_reads) {
    for (unsigned i = 0; i < busy_reads; i++) trace.push_back(R(part::kSr, kBsy));
    trace.push_back(R(part::kSr, 0));
}

std::vector<BusAccess> Writes(const std::vector<BusAccess>& trace) {
    std::vector<BusAccess> writes;
    for (const auto& a : trace) {
        if (a.kind == BusAccess::Kind::kWrite) writes.push_back(a);
    }
    return writes;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += "\n  " + l;
    return text;
}

class FlashAlgoTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        std::string error;
        host_ = EmulatedHost::Create(Image(FLASHALGO_ELF), GetParam(), flash_, error);
        ASSERT_NE(host_, nullptr) << error;
    }

    void TearDown() override {
        EXPECT_TRUE(flash_.violations().empty()) << Join(flash_.violations());
        if (host_) {
            EXPECT_LT(host_->max_stack_used(), 512u);
        }
    }

    // Calls an entry point that must return; gives its result.
    uint32_t Call(std::string_view entry, std::initializer_list<uint32_t> args = {}) {
        last_ = host_->Call(entry, args);
        EXPECT_TRUE(last_.ok()) << entry << ": " << last_.Describe();
        return last_.r0;
    }

    // Init for a function code, with the trace cleared afterwards so that a test sees only its
    // own operation.
    void Begin(uint32_t fnc) {
        ASSERT_EQ(Call("Init", {part::kMainBase, 8000000, fnc}), 0u);
        flash_.ClearTrace();
    }

    FlashModel flash_;
    std::unique_ptr<EmulatedHost> host_;
    CallResult last_;
};

INSTANTIATE_TEST_SUITE_P(LoadedAt, FlashAlgoTest, ::testing::ValuesIn(kLoadBases), LoadAddressName);

// --- Init and UnInit --------------------------------------------------------------------------

TEST_P(FlashAlgoTest, InitClearsOnlyBit2OfTheClockControlRegister) {
    const struct {
        uint32_t before, after;
    } cases[] = {{0xFFFFFFFF, 0xFFFFFFFB}, {0x00000004, 0}, {0x12345678, 0x12345678}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "clock control 0x" << std::hex << c.before);
        flash_.set_clock_reg(c.before);
        flash_.ClearTrace();
        EXPECT_EQ(Call("Init", {part::kMainBase, 8000000, 1}), 0u);
        EXPECT_EQ(flash_.clock_reg(), c.after);
        std::vector<BusAccess> clock;
        for (const auto& a : flash_.trace()) {
            if (a.address == part::kClockReg) clock.push_back(a);
        }
        EXPECT_EQ(clock, (std::vector<BusAccess>{R(part::kClockReg, c.before),
                                                 W(part::kClockReg, c.after)}));
    }
}

TEST_P(FlashAlgoTest, InitWritesAKeyPairOnlyWhereItsLockReadsSet) {
    const auto pe = {W(part::kPekeyr, part::kPekey1), W(part::kPekeyr, part::kPekey2)};
    const auto prg = {W(part::kPrgkeyr, part::kPrgkey1), W(part::kPrgkeyr, part::kPrgkey2)};
    const struct {
        const char* name;
        uint32_t pecr;
        std::vector<BusAccess> keys;
    } cases[] = {
        {"all locked",
         part::kLocks,
         {W(part::kPekeyr, part::kPekey1), W(part::kPekeyr, part::kPekey2),
          W(part::kPrgkeyr, part::kPrgkey1), W(part::kPrgkeyr, part::kPrgkey2)}},
        {"program memory already open", part::kPelock | part::kOptlock, pe},
        {"PECR already open", part::kPrglock | part::kOptlock, prg},
        {"both already open", part::kOptlock, {}},
        {"option area already open",
         part::kPelock | part::kPrglock,
         {W(part::kPekeyr, part::kPekey1), W(part::kPekeyr, part::kPekey2),
          W(part::kPrgkeyr, part::kPrgkey1), W(part::kPrgkeyr, part::kPrgkey2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flash_.Reset();
        flash_.set_pecr(c.pecr);
        flash_.ClearTrace();
        EXPECT_EQ(Call("Init", {part::kMainBase, 8000000, 2}), 0u);
        // Init leaves the option area as it finds it and writes nothing but keys.
        EXPECT_EQ(flash_.pecr(), c.pecr & part::kOptlock);
        std::vector<BusAccess> writes;
        for (const auto& a : Writes(flash_.trace())) {
            if (a.address != part::kClockReg) writes.push_back(a);
        }
        EXPECT_EQ(writes, c.keys);
    }
}

TEST_P(FlashAlgoTest, UnInitLocksProgramMemoryBeforePecrForEraseAndProgramOnly) {
    const struct {
        uint32_t fnc;
        uint32_t pecr_before;
        std::vector<BusAccess> writes;
    } cases[] = {
        {0, part::kOptlock, {}},
        {1, part::kOptlock, {W(part::kPecr, 0x6), W(part::kPecr, 0x7)}},
        {2, part::kOptlock, {W(part::kPecr, 0x6), W(part::kPecr, 0x7)}},
        {3, part::kOptlock, {}},
        // After a chip erase opened the option area: UnInit leaves it open.
        {1, 0, {W(part::kPecr, 0x2), W(part::kPecr, 0x3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "UnInit(" << c.fnc << ") with PECR " << c.pecr_before);
        flash_.set_pecr(c.pecr_before);
        flash_.ClearTrace();
        EXPECT_EQ(Call("UnInit", {c.fnc}), 0u);
        EXPECT_EQ(Writes(flash_.trace()), c.writes);
        const uint32_t locked = c.writes.empty() ? 0 : part::kPelock | part::kPrglock;
        EXPECT_EQ(flash_.pecr(), c.pecr_before | locked);
    }
}

// --- EraseSector and ProgramPage --------------------------------------------------------------

TEST_P(FlashAlgoTest, EraseSectorErasesItsSectorAndClearsPecrAfterTheBusyWait) {
    for (const uint32_t sector : {0u, 5u, 63u}) {
        SCOPED_TRACE(testing::Message() << "sector " << sector);
        for (uint32_t a = part::kMainBase; a < part::kMainBase + part::kMainSize; a += 4) {
            flash_.SetMainWord(a, a ^ 0x5A5A5A5A);
        }
        Begin(1);
        const uint32_t adr = part::kMainBase + sector * part::kSectorSize;
        EXPECT_EQ(Call("EraseSector", {adr}), 0u);

        std::vector<BusAccess> expected = {R(part::kPecr, part::kOptlock),
                                           W(part::kPecr, part::kOptlock | part::kErase),
                                           W(adr, part::kErasedWord)};
        AppendBusyWait(expected, flash_.busy_reads);
        expected.push_back(W(part::kPecr, 0));
        EXPECT_EQ(flash_.trace(), expected);
        EXPECT_EQ(flash_.pecr(), part::kOptlock);

        for (uint32_t a = part::kMainBase; a < part::kMainBase + part::kMainSize; a += 4) {
            const bool erased = a >= adr && a < adr + part::kSectorSize;
            ASSERT_EQ(flash_.MainWord(a), erased ? part::kErasedWord : a ^ 0x5A5A5A5A)
                << std::hex << a;
        }
    }
}

TEST_P(FlashAlgoTest, EraseSectorKeepsPollingAControllerThatStaysBusy) {
    Begin(1);
    flash_.busy_reads = 1u << 30;
    host_->budget = 20000;
    const auto r = host_->Call("EraseSector", {part::kMainBase});
    EXPECT_EQ(r.error, UC_ERR_OK);
    EXPECT_FALSE(r.returned) << "gave up on a busy controller";
    EXPECT_GT(r.poll_instructions, 10000u);
    EXPECT_EQ(flash_.pecr() & part::kErase, part::kErase) << "PECR cleared while still busy";
}

TEST_P(FlashAlgoTest, ProgramPageWritesWholeWordsEachAfterThePreviousFinished) {
    const uint32_t dest = part::kMainBase + 0x800;
    std::vector<uint8_t> buffer(ram::kBufferSize);
    for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<uint8_t>(i * 7 + 1);
    host_->WriteRam(ram::kBuffer, buffer);
    auto buffer_word = [&](uint32_t i) {
        uint32_t w = 0;
        std::memcpy(&w, &buffer[size_t{4} * i], 4);
        return w;
    };

    const struct { uint32_t sz, words; } cases[] = {{0, 0}, {3, 1}, {4, 1}, {5, 2}, {1024, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sz " << c.sz);
        flash_.FillMain(part::kErasedWord);
        Begin(2);
        EXPECT_EQ(Call("ProgramPage", {dest, c.sz, ram::kBuffer}), 0u);

        // No PECR bit for programming: each word is a plain store followed by its own wait.
        std::vector<BusAccess> expected;
        for (uint32_t i = 0; i < c.words; i++) {
            expected.push_back(W(dest + 4 * i, buffer_word(i)));
            AppendBusyWait(expected, flash_.busy_reads);
        }
        EXPECT_EQ(flash_.trace(), expected);
        for (uint32_t i = 0; i < c.words; i++) {
            EXPECT_EQ(flash_.MainWord(dest + 4 * i), buffer_word(i)) << "word " << i;
        }
        EXPECT_EQ(flash_.MainWord(dest + 4 * c.words), part::kErasedWord);
        EXPECT_EQ(flash_.MainWord(dest - 4), part::kErasedWord);
    }
}

// --- Check_Page_Word --------------------------------------------------------------------------

TEST_P(FlashAlgoTest, CheckPageWordAcceptsOnlyAnUpperHalfThatComplementsTheLower) {
    const struct {
        uint32_t word, result;
    } cases[] = {{0xFF5500AA, 0}, {0xFFFF0000, 0}, {0xEDCB1234, 0},
                 {0x0000FFFF, 0}, {0xFFFFFFFF, 1}, {0x00000000, 1},
                 {0x12345678, 1}, {0xFF5500AB, 1}, {0x7F5500AA, 1}};
    Begin(1);
    for (const auto& c : cases) {
        EXPECT_EQ(Call("Check_Page_Word", {c.word}), c.result) << std::hex << c.word;
    }
    EXPECT_TRUE(flash_.trace().empty());
}

// --- EraseChip --------------------------------------------------------------------------------

constexpr uint32_t kRma0 = 0x100, kRma1 = 0x108;

uint32_t Valid(uint16_t value) { return uint32_t{static_cast<uint16_t>(~value)} << 16 | value; }

// The words of one information page that a test sets up; the rest of the page stays erased
// except for one word that only an erase of the page can clear.
struct InfoPage {
    std::array<uint32_t, 4> init;    // INIT0_0, INIT0_1, INIT1_0, INIT1_1
    std::array<uint32_t, 6> option;  // OPTR_0, OPTR_1, WRPROT_0 to WRPROT_3
    uint32_t rma0, rma1;
    uint32_t other;  // at offset 0x200

    static InfoPage Good(uint16_t seed) {
        // Bit 13 of INIT0_1 clear, bit 29 set: the chip erase must flip both.
        const auto init0_1 = static_cast<uint16_t>((seed + 0x0101) & ~0x2000);
        return {{Valid(seed), Valid(init0_1), Valid(static_cast<uint16_t>(seed + 2)),
                 Valid(static_cast<uint16_t>(seed + 3))},
                {Valid(0x0055), Valid(0x0001), Valid(0x00F0), Valid(0x000F), Valid(0x0100),
                 Valid(0x1000)},
                0xA0000000u + seed,
                0xB0000000u + seed,
                0xC0000000u + seed};
    }
    static InfoPage Blank() {
        InfoPage p{};
        p.init.fill(part::kErasedWord);
        p.option.fill(part::kErasedWord);
        p.rma0 = p.rma1 = p.other = part::kErasedWord;
        return p;
    }
    InfoPage With(size_t init_word, uint32_t value) const {
        InfoPage p = *this;
        p.init[init_word] = value;
        return p;
    }
};

void Store(FlashModel& flash, unsigned page, const InfoPage& p) {
    flash.FillInfoPage(page, part::kErasedWord);
    for (uint32_t i = 0; i < 4; i++) flash.SetInfoWord(page, 4 * i, p.init[i]);
    for (uint32_t i = 0; i < 6; i++) flash.SetInfoWord(page, 0x10 + 4 * i, p.option[i]);
    flash.SetInfoWord(page, kRma0, p.rma0);
    flash.SetInfoWord(page, kRma1, p.rma1);
    flash.SetInfoWord(page, 0x200, p.other);
}

std::vector<uint32_t> PageWords(const FlashModel& flash, unsigned page) {
    std::vector<uint32_t> words;
    for (uint32_t offset = 0; offset < part::kInfoPageSize; offset += 4) {
        words.push_back(flash.InfoWord(page, offset));
    }
    return words;
}

std::vector<uint32_t> StoredWords(const InfoPage& p) {
    FlashModel scratch;
    Store(scratch, 0, p);
    return PageWords(scratch, 0);
}

uint32_t PageBase(unsigned page) { return part::kInfoBase + page * part::kInfoPageSize; }

// The writes of one chip erase, from its first PECR write to the option registers.
std::vector<BusAccess> ChipEraseWrites(bool opt_locked, unsigned page, const InfoPage& from,
                                       bool defaults) {
    const uint32_t locks = opt_locked ? part::kOptlock : 0;
    std::vector<BusAccess> w = {W(part::kPecr, locks | part::kMassErase),
                                W(part::kMainBase, part::kErasedWord), W(part::kPecr, 0)};
    if (opt_locked) {
        w.push_back(W(part::kOptkeyr, part::kOptkey1));
        w.push_back(W(part::kOptkeyr, part::kOptkey2));
    }
    const uint32_t base = PageBase(page);
    const std::vector<BusAccess> rebuild = {
        W(part::kPecr, part::kErase),
        W(base, part::kErasedWord),
        W(part::kPecr, 0),
        W(base + kRma0, from.rma0),
        W(base + kRma1, from.rma1),
        W(base + 0x00, from.init[0]),
        W(base + 0x04, (from.init[1] | 0x00002000) & ~0x20000000u),
        W(base + 0x08, from.init[2]),
        W(base + 0x0C, from.init[3])};
    w.insert(w.end(), rebuild.begin(), rebuild.end());
    if (defaults) {
        w.push_back(W(PageBase(0) + 0x10, 0xFF5500AA));
        for (uint32_t offset = 0x14; offset <= 0x24; offset += 4) {
            w.push_back(W(PageBase(0) + offset, 0xFFFF0000));
        }
    }
    w.push_back(W(part::kOptr, 0xAA));
    w.push_back(W(part::kWrprot, 0));
    return w;
}

// What a rebuilt page holds: the erase leaves everything else erased.
std::vector<uint32_t> RebuiltPage(const InfoPage& from, bool defaults) {
    InfoPage p = InfoPage::Blank();
    p.init = from.init;
    p.init[1] = (from.init[1] | 0x00002000) & ~0x20000000u;
    p.rma0 = from.rma0;
    p.rma1 = from.rma1;
    if (defaults)
        p.option = {0xFF5500AA, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
    return StoredWords(p);
}

struct ChipEraseCase {
    const char* name;
    InfoPage page0, page1;
    uint32_t result;
    unsigned rebuilt;  // the page erased and written back
    unsigned source;   // the page whose saved words are written
};

const ChipEraseCase kChipEraseCases[] = {
    {"BothValid", InfoPage::Good(0x1000), InfoPage::Good(0x2000), 0, 0, 0},
    {"Page1Blank", InfoPage::Good(0x1000), InfoPage::Blank(), 1, 1, 0},
    {"Page1OneBadWord", InfoPage::Good(0x1000), InfoPage::Good(0x2000).With(1, 0x12345678), 1, 1,
     0},
    {"Page0Blank", InfoPage::Blank(), InfoPage::Good(0x2000), 0, 0, 1},
    {"Page0BadOnlyInInit1_1", InfoPage::Good(0x1000).With(3, 0x00000000), InfoPage::Good(0x2000), 0,
     0, 1},
    {"BothWithOneBadWord", InfoPage::Good(0x1000).With(3, 0x00000000),
     InfoPage::Good(0x2000).With(0, 0xFFFFFFFF), 0, 0, 0},
    {"BothBlank", InfoPage::Blank(), InfoPage::Blank(), 0, 0, 0},
};

class EraseChipTest : public FlashAlgoTest {
protected:
    void SetUpCase(const ChipEraseCase& c) {
        flash_.FillMain(0x12345678);
        Store(flash_, 0, c.page0);
        Store(flash_, 1, c.page1);
    }
};

TEST_P(EraseChipTest, SavesErasesAndRebuildsTheChosenInformationPage) {
    for (const auto& c : kChipEraseCases) {
        SCOPED_TRACE(c.name);
        flash_.Reset();
        SetUpCase(c);
        const auto untouched_before = PageWords(flash_, 1 - c.rebuilt);
        Begin(1);
        EXPECT_EQ(Call("EraseChip"), c.result);

        const InfoPage& from = c.source == 0 ? c.page0 : c.page1;
        const bool defaults = c.rebuilt == 0;
        EXPECT_EQ(Writes(flash_.trace()), ChipEraseWrites(true, c.rebuilt, from, defaults));
        EXPECT_EQ(PageWords(flash_, c.rebuilt), RebuiltPage(from, defaults));
        EXPECT_EQ(PageWords(flash_, 1 - c.rebuilt), untouched_before);
        for (uint32_t a = part::kMainBase; a < part::kMainBase + part::kMainSize; a += 4) {
            ASSERT_EQ(flash_.MainWord(a), part::kErasedWord) << std::hex << a;
        }
        EXPECT_EQ(flash_.optr(), 0xAAu);
        EXPECT_EQ(flash_.wrprot(), 0u);
        EXPECT_EQ(flash_.pecr(), 0u) << "option area left open, operation bits cleared";
    }
}

TEST_P(EraseChipTest, ReadsEverySavedWordBeforeTheMainArrayIsErased) {
    SetUpCase(kChipEraseCases[0]);
    Begin(1);
    EXPECT_EQ(Call("EraseChip"), 0u);

    std::vector<uint32_t> info_reads;
    size_t first_write = flash_.trace().size();
    for (size_t i = 0; i < flash_.trace().size(); i++) {
        const auto& a = flash_.trace()[i];
        if (a.kind == BusAccess::Kind::kWrite && first_write == flash_.trace().size()) {
            first_write = i;
        }
        if (a.kind == BusAccess::Kind::kRead && a.address >= part::kInfoBase &&
            a.address < part::kInfoBase + 2 * part::kInfoPageSize) {
            EXPECT_LT(i, first_write) << "information page read after the erase began";
            info_reads.push_back(a.address);
        }
    }
    const uint32_t p0 = PageBase(0);
    const uint32_t p1 = PageBase(1);
    EXPECT_EQ(info_reads,
              (std::vector<uint32_t>{p0, p0 + 4, p0 + 8, p0 + 12, p1, p1 + 4, p1 + 8, p1 + 12,
                                     p0 + kRma0, p0 + kRma1, p1 + kRma0, p1 + kRma1}));
    ASSERT_LT(first_write, flash_.trace().size());
    EXPECT_EQ(flash_.trace()[first_write], W(part::kPecr, part::kOptlock | part::kMassErase));
}

// Programming an information word keeps the controller busy like any programmed word; the next
// store must wait for it, or the model drops it (and reports the write).
TEST_P(EraseChipTest, WaitsForEachInformationWordItProgramsBeforeTheNextStore) {
    SetUpCase(kChipEraseCases[0]);
    Begin(1);
    EXPECT_EQ(Call("EraseChip"), 0u);

    const auto& trace = flash_.trace();
    unsigned programmed = 0;
    bool erasing = false;  // PECR selects an erase: the next flash write is no programmed word
    for (size_t i = 0; i < trace.size(); i++) {
        const auto& a = trace[i];
        if (a.kind != BusAccess::Kind::kWrite) continue;
        if (a.address == part::kPecr) erasing = (a.value & part::kErase) != 0;
        const bool info_word =
            a.address >= part::kInfoBase && a.address < part::kInfoBase + 2 * part::kInfoPageSize;
        if (!info_word || erasing) continue;
        programmed++;
        std::vector<BusAccess> wait;
        AppendBusyWait(wait, flash_.busy_reads);
        ASSERT_LE(i + 1 + wait.size(), trace.size());
        EXPECT_EQ(std::vector<BusAccess>(
                      trace.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      trace.begin() + static_cast<std::ptrdiff_t>(i + 1 + wait.size())),
                  wait)
            << "after the write of " << std::hex << a.address;
    }
    EXPECT_EQ(programmed, 6u + 6u);  // RMA and initialisation words, then the defaults
}

TEST_P(EraseChipTest, SecondCallAfterRepairingPage1TakesTheBothValidPath) {
    const auto& c = kChipEraseCases[1];  // page 1 blank
    SetUpCase(c);
    const auto page0_before = PageWords(flash_, 0);
    Begin(1);
    ASSERT_EQ(Call("EraseChip"), 1u);
    EXPECT_EQ(PageWords(flash_, 0), page0_before) << "page 0 touched while repairing page 1";
    ASSERT_EQ(Call("UnInit", {1}), 0u);
    const auto page1_repaired = PageWords(flash_, 1);

    Begin(1);
    EXPECT_EQ(Call("EraseChip"), 0u);
    // The option area stayed open since the first call, so no keys this time.
    EXPECT_EQ(Writes(flash_.trace()), ChipEraseWrites(false, 0, c.page0, true));
    EXPECT_EQ(PageWords(flash_, 0), RebuiltPage(c.page0, true));
    EXPECT_EQ(PageWords(flash_, 1), page1_repaired);
}

INSTANTIATE_TEST_SUITE_P(LoadedAt, EraseChipTest, ::testing::ValuesIn(kLoadBases), LoadAddressName);

// --- The whole image --------------------------------------------------------------------------

struct Session {
    std::vector<uint32_t> results;
    std::vector<BusAccess> trace;
    std::vector<uint32_t> main, page0, page1;
    uint32_t max_stack = 0;
};

// A host's day: erase a sector and the chip, program a short and a full page, lock again.
Session RunSession(uint32_t load_base) {
    Session s;
    FlashModel flash;
    Store(flash, 0, InfoPage::Good(0x1000));
    Store(flash, 1, InfoPage::Blank());
    std::string error;
    auto host = EmulatedHost::Create(Image(FLASHALGO_ELF), load_base, flash, error);
    if (!host) {
        ADD_FAILURE() << error;
        return s;
    }
    std::vector<uint8_t> buffer(1024);
    for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<uint8_t>(i ^ 0x3C);
    host->WriteRam(ram::kBuffer, buffer);
    auto call = [&](std::string_view entry, std::initializer_list<uint32_t> args) {
        const auto r = host->Call(entry, args);
        EXPECT_TRUE(r.ok()) << entry << ": " << r.Describe();
        s.results.push_back(r.r0);
    };
    call("Init", {part::kMainBase, 8000000, 1});
    call("EraseSector", {part::kMainBase + 0x400});
    call("EraseChip", {});
    call("UnInit", {1});
    call("Init", {part::kMainBase, 8000000, 2});
    call("ProgramPage", {part::kMainBase, 5, ram::kBuffer});
    call("ProgramPage", {part::kMainBase + 0x400, 1024, ram::kBuffer});
    call("UnInit", {2});
    EXPECT_TRUE(flash.violations().empty()) << Join(flash.violations());
    s.trace = flash.trace();
    for (uint32_t a = part::kMainBase; a < part::kMainBase + part::kMainSize; a += 4) {
        s.main.push_back(flash.MainWord(a));
    }
    s.page0 = PageWords(flash, 0);
    s.page1 = PageWords(flash, 1);
    s.max_stack = host->max_stack_used();
    return s;
}

TEST(FlashAlgoImage, BehavesTheSameAtBothLoadAddresses) {
    const Session a = RunSession(kLoadBases[0]);
    const Session b = RunSession(kLoadBases[1]);
    EXPECT_EQ(a.results, (std::vector<uint32_t>{0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(a.results, b.results);
    EXPECT_EQ(a.trace, b.trace);
    EXPECT_EQ(a.main, b.main);
    EXPECT_EQ(a.page0, b.page0);
    EXPECT_EQ(a.page1, b.page1);
    EXPECT_LT(a.max_stack, 512u);
    EXPECT_EQ(a.max_stack, b.max_stack);
}

TEST(FlashAlgoPerformance, PrintsInstructionsPerProgrammedWordAndPerErase) {
    FlashModel flash;
    Store(flash, 0, InfoPage::Good(0x1000));
    Store(flash, 1, InfoPage::Good(0x2000));
    std::string error;
    auto host = EmulatedHost::Create(Image(FLASHALGO_ELF), kLoadBases[0], flash, error);
    ASSERT_NE(host, nullptr) << error;

    auto run = [&](std::string_view entry, std::initializer_list<uint32_t> args) {
        auto r = host->Call(entry, args);
        EXPECT_TRUE(r.ok()) << entry << ": " << r.Describe();
        return r;
    };
    run("Init", {part::kMainBase, 8000000, 1});
    const auto sector = run("EraseSector", {part::kMainBase});
    const auto chip = run("EraseChip", {});
    run("UnInit", {1});
    const auto init = run("Init", {part::kMainBase, 8000000, 2});
    const auto page = run("ProgramPage", {part::kMainBase, 1024, ram::kBuffer});
    const auto uninit = run("UnInit", {2});
    EXPECT_TRUE(flash.violations().empty()) << Join(flash.violations());

    std::printf("flashalgo on Cortex-M0, busy-wait polls excluded (%u BSY reads per operation):\n",
                flash.busy_reads);
    std::printf("  ProgramPage, 1024 bytes: %llu instructions, %.2f per programmed word\n",
                static_cast<unsigned long long>(page.instructions),
                static_cast<double>(page.instructions) / 256.0);
    std::printf("  EraseSector: %llu instructions per call\n",
                static_cast<unsigned long long>(sector.instructions));
    std::printf("  EraseChip:   %llu instructions per call\n",
                static_cast<unsigned long long>(chip.instructions));
    std::printf("  Init: %llu, UnInit: %llu instructions\n",
                static_cast<unsigned long long>(init.instructions),
                static_cast<unsigned long long>(uninit.instructions));
    std::printf("  polls left out: %llu (ProgramPage), %llu (EraseSector), %llu (EraseChip)\n",
                static_cast<unsigned long long>(page.poll_instructions),
                static_cast<unsigned long long>(sector.poll_instructions),
                static_cast<unsigned long long>(chip.poll_instructions));
    std::printf("  deepest stack use: %u bytes\n", host->max_stack_used());
    RecordProperty("instructions_per_word", std::to_string(page.instructions / 256));
    RecordProperty("instructions_per_sector_erase", std::to_string(sector.instructions));
    RecordProperty("instructions_per_chip_erase", std::to_string(chip.instructions));
}

// --- The emulated part, and images it must refuse ---------------------------------------------

// Runs a few halfwords of code at the start of RAM on an engine and reports how it ended.
uc_err RunCode(uc_engine* uc, std::initializer_list<uint16_t> code, uint32_t& r0) {
    std::vector<uint16_t> words(code);
    words.push_back(0x4770);  // bx lr
    uc_mem_map(uc, ram::kBase, ram::kSize, UC_PROT_ALL);
    uc_mem_write(uc, ram::kBase, words.data(), words.size() * 2);
    const uint32_t lr = ram::kBreakpoint | 1u;
    uc_reg_write(uc, UC_ARM_REG_LR, &lr);
    const uc_err err = uc_emu_start(uc, ram::kBase | 1u, ram::kBreakpoint, 0, 100);
    uc_reg_read(uc, UC_ARM_REG_R0, &r0);
    uc_close(uc);
    return err;
}

TEST(CortexM0Model, RunsThumb1ButFaultsOnA32BitThumb2Instruction) {
    uc_err err = UC_ERR_OK;
    uint32_t r0 = 0;
    uc_engine* m0 = OpenCortexM0(err);
    ASSERT_NE(m0, nullptr) << uc_strerror(err);
    ASSERT_EQ(RunCode(m0, {0x2001}, r0), UC_ERR_OK);  // movs r0, #1
    EXPECT_EQ(r0, 1u);
    m0 = OpenCortexM0(err);
    ASSERT_NE(m0, nullptr) << uc_strerror(err);
    EXPECT_EQ(RunCode(m0, {0xF04F, 0x0001}, r0), UC_ERR_INSN_INVALID);  // mov.w r0, #1

    // The trap this guards against: an M-class engine opened without the model runs it.
    uc_engine* m33 = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &m33),
              UC_ERR_OK);
    EXPECT_EQ(RunCode(m33, {0xF04F, 0x0001}, r0), UC_ERR_OK);
    EXPECT_EQ(r0, 1u);
}

TEST(CortexM0Model, RefusesTheSourcesBuiltForACortexM3) {
    FlashModel flash;
    std::string error;
    auto host = EmulatedHost::Create(Image(FLASHALGO_BAD_THUMB2_ELF), kLoadBases[0], flash, error);
    ASSERT_NE(host, nullptr) << error;
    const auto r = host->Call("Init", {part::kMainBase, 8000000, 1});
    EXPECT_EQ(r.error, UC_ERR_INSN_INVALID) << r.Describe();
}

// The model's key rules, which the tests above rely on to catch a wrong unlock.
TEST(FlashControllerModel, StaysLockedAfterAWrongKeySequence) {
    using part::kPekey1, part::kPekey2, part::kPekeyr, part::kPrgkeyr;
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        uint32_t pecr;
        bool faulty;
    } cases[] = {
        {"right pair", {{kPekeyr, kPekey1}, {kPekeyr, kPekey2}}, 0x6, false},
        {"keys swapped, then the right pair",
         {{kPekeyr, kPekey2}, {kPekeyr, kPekey1}, {kPekeyr, kPekey1}, {kPekeyr, kPekey2}},
         0x7,
         true},
        {"first key twice",
         {{kPekeyr, kPekey1}, {kPekeyr, kPekey1}, {kPekeyr, kPekey2}},
         0x7,
         true},
        {"another register between the keys",
         {{kPekeyr, kPekey1}, {part::kPecr, 0}, {kPekeyr, kPekey2}},
         0x7,
         true},
        {"program keys while PECR is locked",
         {{kPrgkeyr, part::kPrgkey1}, {kPrgkeyr, part::kPrgkey2}},
         0x7,
         true},
        {"program keys to the PECR key register",
         {{kPekeyr, part::kPrgkey1}, {kPekeyr, part::kPrgkey2}},
         0x7,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlashModel flash;
        for (const auto& [address, value] : c.writes) flash.Write(address, 4, value);
        EXPECT_EQ(flash.pecr(), c.pecr);
        EXPECT_EQ(!flash.violations().empty(), c.faulty);
    }
}

}  // namespace
}  // namespace flashalgo
