/*
 * FlashPrg: the entry points that drive the QUELLARD flash controller.
 *
 * The algorithm keeps nothing between calls; the controller's lock bits carry the state from
 * Init to UnInit. Nothing here reads an error bit or gives up on a busy controller: the host's
 * time-outs in FlashDevice bound every call from outside.
 */
#include "flashalgo/FlashPrg.h"

#include "flashalgo/FlashOS.h"

/*
 * A host loads PrgData by name and expects to find it in every image. This algorithm keeps no
 * data of its own, so this word is all the section holds.
 */
__attribute__((section(".data.PrgData"), used)) static uint32_t PrgDataWord = 0;

static void WaitWhileBusy(void) {
    while (FLASH->SR & FLASH_BSY) {
    }
}

/*
 * Programming a word keeps the controller busy just as an erase does, and a word written while
 * BSY is set would not be programmed; so every word waits for its own completion, the
 * information words of the chip erase included.
 */
static void ProgramWord(uint32_t adr, uint32_t value) {
    M32(adr) = value;
    WaitWhileBusy();
}

/* Page erase, for a main-array sector and an information page alike. */
static void ErasePageAt(uint32_t adr) {
    FLASH->PECR |= FLASH_ERASE;
    M32(adr) = 0xFFFFFFFFu;
    WaitWhileBusy();
    /* Clears the operation bit; the lock bits cannot be cleared by a write. */
    FLASH->PECR = 0;
}

int Init(uint32_t adr, uint32_t clk, uint32_t fnc) {
    (void)adr;
    (void)clk;
    (void)fnc;

    uint32_t clock_ctrl_signal = M32(CLKCTRL_REG18);
    clock_ctrl_signal &= ~CLKCTRL_BIT2;
    M32(CLKCTRL_REG18) = clock_ctrl_signal;

    /* Keys only for a lock that reads set: a host may run Init again on an open controller. */
    if (FLASH->PECR & FLASH_PELOCK) {
        FLASH->PEKEYR = FLASH_PEKEY1;
        FLASH->PEKEYR = FLASH_PEKEY2;
    }
    if (FLASH->PECR & FLASH_PRGLOCK) {
        FLASH->PRGKEYR = FLASH_PRGKEY1;
        FLASH->PRGKEYR = FLASH_PRGKEY2;
    }
    return 0;
}

int UnInit(uint32_t fnc) {
    if (fnc == FNC_ERASE || fnc == FNC_PROGRAM) {
        /* PECR must still be open when PRGLOCK is set: once PELOCK is set it takes no write. */
        FLASH->PECR |= FLASH_PRGLOCK;
        FLASH->PECR |= FLASH_PELOCK;
    }
    return 0;
}

int EraseSector(uint32_t adr) {
    ErasePageAt(adr);
    return 0;
}

int ProgramPage(uint32_t adr, uint32_t sz, const uint8_t* buf) {
    /* The host hands over a page buffer, so the bytes of a last partial word are there. */
    sz = (sz + 3u) & ~3u;
    for (uint32_t i = 0; i < sz / 4u; i++) {
        ProgramWord(adr, *(const uint32_t*)(const void*)buf);
        adr += 4u;
        buf += 4u;
    }
    return 0;
}

int Check_Page_Word(volatile uint32_t Page_Word) {
    return ((~Page_Word >> 16) == (Page_Word & 0xFFFFu)) ? 0 : 1;
}

static void RebuildInfoPage(uint32_t page_base, uint32_t rma_0, uint32_t rma_1, uint32_t w0,
                            uint32_t w1, uint32_t w2, uint32_t w3) {
    INFO_TypeDef* page = (INFO_TypeDef*)page_base;

    ErasePageAt(page_base);
    ProgramWord(page_base + RMA_INFO_0_OFFSET, rma_0);
    ProgramWord(page_base + RMA_INFO_1_OFFSET, rma_1);
    ProgramWord((uint32_t)&page->INIT0_0, w0);
    ProgramWord((uint32_t)&page->INIT0_1, (w1 | INIT0_1_SET) & ~INIT0_1_CLEAR);
    ProgramWord((uint32_t)&page->INIT1_0, w2);
    ProgramWord((uint32_t)&page->INIT1_1, w3);
}

static void WriteInfoDefaults(void) {
    ProgramWord((uint32_t)&INFO_BLK_PG0->OPTR_0, INFO_OPTR_DEFAULT);
    ProgramWord((uint32_t)&INFO_BLK_PG0->OPTR_1, INFO_WRPROT_DEFAULT);
    ProgramWord((uint32_t)&INFO_BLK_PG0->WRPROT_0, INFO_WRPROT_DEFAULT);
    ProgramWord((uint32_t)&INFO_BLK_PG0->WRPROT_1, INFO_WRPROT_DEFAULT);
    ProgramWord((uint32_t)&INFO_BLK_PG0->WRPROT_2, INFO_WRPROT_DEFAULT);
    ProgramWord((uint32_t)&INFO_BLK_PG0->WRPROT_3, INFO_WRPROT_DEFAULT);
}

/*
 * Erases the main array and rebuilds one information page from words saved before anything was
 * erased. A page whose initialisation words all pass their check is a good source; page 0 is
 * rebuilt unless only page 1 is bad. In that case page 1 is repaired from page 0, page 0 is left
 * as it is and the call reports failure; a second call then finds both pages good and takes the
 * ordinary path.
 */
int EraseChip(void) {
    volatile uint8_t Page_Status = 0;

    /* Every word is saved before the first erase: the erase takes the flash they live in. */
    volatile uint32_t Page0_W0 = INFO_BLK_PG0->INIT0_0;
    volatile uint32_t Page0_W1 = INFO_BLK_PG0->INIT0_1;
    volatile uint32_t Page0_W2 = INFO_BLK_PG0->INIT1_0;
    volatile uint32_t Page0_W3 = INFO_BLK_PG0->INIT1_1;
    volatile uint32_t Page1_W0 = INFO_BLK_PG1->INIT0_0;
    volatile uint32_t Page1_W1 = INFO_BLK_PG1->INIT0_1;
    volatile uint32_t Page1_W2 = INFO_BLK_PG1->INIT1_0;
    volatile uint32_t Page1_W3 = INFO_BLK_PG1->INIT1_1;
    volatile uint32_t RMA_Info_0 = M32(ADDR_RMA_Info_0);
    volatile uint32_t RMA_Info_1 = M32(ADDR_RMA_Info_1);
    volatile uint32_t RMA1_Info_0 = M32(ADDR_RMA1_Info_0);
    volatile uint32_t RMA1_Info_1 = M32(ADDR_RMA1_Info_1);

    if (Check_Page_Word(Page0_W0)) Page_Status |= 0x01u;
    if (Check_Page_Word(Page0_W1)) Page_Status |= 0x02u;
    if (Check_Page_Word(Page0_W2)) Page_Status |= 0x04u;
    if (Check_Page_Word(Page0_W3)) Page_Status |= 0x08u;
    if (Check_Page_Word(Page1_W0)) Page_Status |= 0x10u;
    if (Check_Page_Word(Page1_W1)) Page_Status |= 0x20u;
    if (Check_Page_Word(Page1_W2)) Page_Status |= 0x40u;
    if (Check_Page_Word(Page1_W3)) Page_Status |= 0x80u;

    FLASH->PECR |= FLASH_MASS_ERASE;
    M32(MAIN_BLK_BASE) = 0xFFFFFFFFu;
    WaitWhileBusy();
    FLASH->PECR = 0;

    if (FLASH->PECR & FLASH_OPTLOCK) {
        FLASH->OPTKEYR = FLASH_OPTKEY1;
        FLASH->OPTKEYR = FLASH_OPTKEY2;
    }

    int result = 0;
    if (Page_Status == 0) {
        RebuildInfoPage(INFO_BLK_PG0_BASE, RMA_Info_0, RMA_Info_1, Page0_W0, Page0_W1, Page0_W2,
                        Page0_W3);
        WriteInfoDefaults();
    } else if ((Page_Status & 0x0Fu) == 0) {
        RebuildInfoPage(INFO_BLK_PG1_BASE, RMA_Info_0, RMA_Info_1, Page0_W0, Page0_W1, Page0_W2,
                        Page0_W3);
        result = 1;
    } else if ((Page_Status & 0xF0u) == 0) {
        RebuildInfoPage(INFO_BLK_PG0_BASE, RMA1_Info_0, RMA1_Info_1, Page1_W0, Page1_W1, Page1_W2,
                        Page1_W3);
        WriteInfoDefaults();
    } else {
        /* No good copy anywhere: keep page 0's own words, faults and all. */
        RebuildInfoPage(INFO_BLK_PG0_BASE, RMA_Info_0, RMA_Info_1, Page0_W0, Page0_W1, Page0_W2,
                        Page0_W3);
        WriteInfoDefaults();
    }

    FLASH->OPTR = OPTR_AFTER_ERASE;
    FLASH->WRPROT = WRPROT_AFTER_ERASE;
    return result;
}
