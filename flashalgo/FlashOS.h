/*
 * FlashOS: the record and constants of the flash algorithm interface.
 *
 * A debug host reads `FlashDevice` straight out of the image file and calls the entry points
 * below with the Arm procedure-call standard. The record is a byte format shared with hosts we
 * do not control, so every offset is pinned by a static assertion: a field moved by a type
 * change or a packing pragma must break the build, not a host.
 */
#ifndef QUELL_FLASHALGO_FLASHOS_H
#define QUELL_FLASHALGO_FLASHOS_H

#include <stddef.h>
#include <stdint.h>

#define VERS 1
#define FLASH_DRV_VERS (0x0100 + VERS)

/* Device-type codes of `DevType`. */
#define UNKNOWN 0
#define ONCHIP 1
#define EXT8BIT 2
#define EXT16BIT 3
#define EXT32BIT 4
#define EXTSPI 5

#define SECTOR_NUM 512 /* entries in the sector table, end mark and zero fill included */
#define PAGE_MAX 65536 /* the largest page a descriptor may state */

/* Function codes a host passes to Init and UnInit. */
#define FNC_ERASE 1
#define FNC_PROGRAM 2
#define FNC_VERIFY 3

struct FlashSectors {
    uint32_t szSector;   /* size of each sector in this run */
    uint32_t AddrSector; /* offset of the run's first sector from DevAdr */
};

/* Ends the sector table: an entry whose two fields are all ones. */
#define SECTOR_END \
    { 0xFFFFFFFFu, 0xFFFFFFFFu }

struct FlashDevice {
    uint16_t Vers;     /* interface version, FLASH_DRV_VERS */
    char DevName[128]; /* zero-terminated, zero-filled to the end */
    uint16_t DevType;  /* one of the device-type codes */
    uint32_t DevAdr;   /* start address of the device */
    uint32_t szDev;    /* size of the device in bytes */
    uint32_t szPage;   /* the most bytes one ProgramPage call receives */
    uint32_t Res;      /* reserved, 0 */
    uint8_t valEmpty;  /* byte value the host takes for erased memory */
    /* Three bytes of natural alignment follow; a static initialiser leaves them zero. */
    uint32_t toProg;  /* milliseconds the host allows one ProgramPage call */
    uint32_t toErase; /* milliseconds the host allows one erase call */
    struct FlashSectors sectors[SECTOR_NUM];
};

_Static_assert(offsetof(struct FlashDevice, Vers) == 0, "Vers at 0");
_Static_assert(offsetof(struct FlashDevice, DevName) == 2, "DevName at 2");
_Static_assert(offsetof(struct FlashDevice, DevType) == 130, "DevType at 130");
_Static_assert(offsetof(struct FlashDevice, DevAdr) == 132, "DevAdr at 132");
_Static_assert(offsetof(struct FlashDevice, szDev) == 136, "szDev at 136");
_Static_assert(offsetof(struct FlashDevice, szPage) == 140, "szPage at 140");
_Static_assert(offsetof(struct FlashDevice, Res) == 144, "Res at 144");
_Static_assert(offsetof(struct FlashDevice, valEmpty) == 148, "valEmpty at 148");
_Static_assert(offsetof(struct FlashDevice, toProg) == 152, "toProg at 152");
_Static_assert(offsetof(struct FlashDevice, toErase) == 156, "toErase at 156");
_Static_assert(offsetof(struct FlashDevice, sectors) == 160, "sectors at 160");
_Static_assert(sizeof(struct FlashSectors) == 8, "a sector entry is 8 bytes");
_Static_assert(sizeof(struct FlashDevice) == 4256, "the descriptor is 4,256 bytes");

/*
 * Everything in the image is compiled with hidden visibility forced in (pic_hidden.h), which is
 * what keeps every access to our own code and data PC-relative. The names a host looks up are
 * the only ones that stay visible.
 */
#define FLASH_ENTRY __attribute__((visibility("default")))

FLASH_ENTRY extern const struct FlashDevice FlashDevice;

/* Results: 0 for success, 1 for failure. */
FLASH_ENTRY int Init(uint32_t adr, uint32_t clk, uint32_t fnc);
FLASH_ENTRY int UnInit(uint32_t fnc);
FLASH_ENTRY int EraseChip(void);
FLASH_ENTRY int EraseSector(uint32_t adr);
FLASH_ENTRY int ProgramPage(uint32_t adr, uint32_t sz, const uint8_t* buf);

#endif /* QUELL_FLASHALGO_FLASHOS_H */
