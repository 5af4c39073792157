/*
 * FlashPrg: the register model of the QUELLARD flash controller, its flash arrays and the one
 * clock-control register the algorithm touches. All addresses here are absolute hardware
 * addresses; they are the only absolute addresses the image may contain.
 */
#ifndef QUELL_FLASHALGO_FLASHPRG_H
#define QUELL_FLASHALGO_FLASHPRG_H

#include <stdint.h>

#include "flashalgo/FlashOS.h"

typedef volatile uint8_t vu8;
typedef volatile uint16_t vu16;
typedef volatile uint32_t vu32;

#define M8(adr) (*((vu8*)(adr)))
#define M16(adr) (*((vu16*)(adr)))
#define M32(adr) (*((vu32*)(adr)))

/* Memory map. */
#define FLASH_BASE 0x40080000u    /* flash controller registers */
#define MAIN_BLK_BASE 0x10000000u /* main array, 64 KB in sectors of 1 KB */
#define INFO_BLK_BASE 0x1FF00000u /* information block: two pages of 1 KB */
#define INFO_BLK_PG0_BASE INFO_BLK_BASE
#define INFO_BLK_PG1_BASE 0x1FF00400u

#define CLKCTRL_BASE 0x4001A000u
#define CLKCTRL_REG18 (CLKCTRL_BASE + 0x18u)
#define CLKCTRL_BIT2 0x00000004u /* cleared by Init before the flash is touched */

typedef struct {
    vu32 ACR;
    vu32 PECR;
    vu32 RESERVED1;
    vu32 PEKEYR;
    vu32 PRGKEYR;
    vu32 OPTKEYR;
    vu32 SR;
    vu32 RESERVED2;
    vu32 INIT0;
    vu32 INIT1;
    vu32 OPTR;
    vu32 WRPROT;
    vu32 INIT0_RAW;
    vu32 INIT1_RAW;
    vu32 OPTR_RAW;
    vu32 WRPROT_RAW;
} FLASH_TypeDef;

#define FLASH ((FLASH_TypeDef*)FLASH_BASE)

/* PECR: lock bits read 1 until their key pair is written; writing 1 locks again. */
#define FLASH_PELOCK 0x001u
#define FLASH_PRGLOCK 0x002u
#define FLASH_OPTLOCK 0x004u
#define FLASH_PROG 0x010u
#define FLASH_ERASE 0x100u      /* the next word written erases its sector or page */
#define FLASH_MASS_ERASE 0x400u /* the next word written to the main array erases all of it */

/* SR. The algorithm waits on FLASH_BSY alone. */
#define FLASH_BSY 0x001u
#define FLASH_EOP 0x002u
#define FLASH_ENDHV 0x004u
#define FLASH_WRPERR 0x100u
#define FLASH_PGAERR 0x200u
#define FLASH_SIZERR 0x400u
#define FLASH_OPTVERR 0x800u
#define FLASH_ERRs (FLASH_PGAERR | FLASH_WRPERR | FLASH_SIZERR | FLASH_OPTVERR)

/*
 * Unlock keys, from the part's documentation. Each pair goes to its key register as two
 * consecutive 32-bit writes, KEY1 first.
 */
#define FLASH_PEKEY1 0x89ABCDEFu
#define FLASH_PEKEY2 0x02030405u
#define FLASH_PRGKEY1 0x8C9DAEBFu
#define FLASH_PRGKEY2 0x13141516u
#define FLASH_OPTKEY1 0xFBEAD9C8u
#define FLASH_OPTKEY2 0x24252627u

/*
 * The two information pages share one layout. Each word carries its own check: its upper half
 * is the complement of its lower half.
 */
typedef struct {
    vu32 INIT0_0;
    vu32 INIT0_1;
    vu32 INIT1_0;
    vu32 INIT1_1;
    vu32 OPTR_0;
    vu32 OPTR_1;
    vu32 WRPROT_0;
    vu32 WRPROT_1;
    vu32 WRPROT_2;
    vu32 WRPROT_3;
} INFO_TypeDef;

#define INFO_BLK_PG0 ((INFO_TypeDef*)INFO_BLK_PG0_BASE)
#define INFO_BLK_PG1 ((INFO_TypeDef*)INFO_BLK_PG1_BASE)

#define ADDR_RMA_Info_0 0x1FF00100u
#define ADDR_RMA_Info_1 0x1FF00108u
#define ADDR_RMA1_Info_0 0x1FF00500u
#define ADDR_RMA1_Info_1 0x1FF00508u

/* Where the RMA words sit within either page. */
#define RMA_INFO_0_OFFSET (ADDR_RMA_Info_0 - INFO_BLK_PG0_BASE)
#define RMA_INFO_1_OFFSET (ADDR_RMA_Info_1 - INFO_BLK_PG0_BASE)

/* Defaults of the option and protection words, in value-and-complement form. */
#define INFO_OPTR_DEFAULT 0xFF5500AAu
#define INFO_WRPROT_DEFAULT 0xFFFF0000u

/*
 * A chip erase sets bit 13 of the second INIT0 word and clears bit 29, its complement, so the
 * word stays valid.
 */
#define INIT0_1_SET 0x00002000u
#define INIT0_1_CLEAR 0x20000000u

/* Values the chip erase leaves in the option and write-protection registers. */
#define OPTR_AFTER_ERASE 0xAAu
#define WRPROT_AFTER_ERASE 0x0u

/* 0 when the upper half of the word is the complement of its lower half, else 1. */
FLASH_ENTRY int Check_Page_Word(volatile uint32_t Page_Word);

#endif /* QUELL_FLASHALGO_FLASHPRG_H */
