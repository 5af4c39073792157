/*
 * FlashDev: the descriptor of the QUELLARD main flash array, as the debug host reads it from
 * the image file.
 */
#include "flashalgo/FlashOS.h"

/*
 * The linker script places the input section "DevDscr" alone in the output section of that name;
 * a .rodata name would be swallowed by PrgCode. `used` keeps it although no code refers to it.
 */
FLASH_ENTRY __attribute__((section("DevDscr"), used)) const struct FlashDevice FlashDevice = {
    .Vers = FLASH_DRV_VERS,
    .DevName = "QUELLARD 64KB Flash",
    .DevType = ONCHIP,
    .DevAdr = 0x10000000u,
    .szDev = 0x00010000u,
    .szPage = 0x400u,
    .Res = 0,
    .valEmpty = 0x00,
    .toProg = 500,
    .toErase = 500,
    .sectors =
        {
            {0x400u, 0x000000u}, /* 64 sectors of 1 KB over the whole array */
            SECTOR_END,
        },
};
