/*
 * Image layout a CMSIS debug host expects: PrgCode from 0, PrgData straight after it, both in one
 * loadable segment that the host copies to RAM, and DevDscr holding FlashDevice alone in a second,
 * read-only segment that the host only reads from the file.
 */
PHDRS
{
    code PT_LOAD FLAGS(7);   /* read, write, execute */
    dscr PT_LOAD FLAGS(4);   /* read */
}

SECTIONS
{
    PrgCode 0 :
    {
        /* Nothing calls the entry points from inside the image; keep them from --gc-sections. */
        KEEP(*(.text.Init))
        KEEP(*(.text.UnInit))
        KEEP(*(.text.EraseChip))
        KEEP(*(.text.EraseSector))
        KEEP(*(.text.ProgramPage))
        KEEP(*(.text.Check_Page_Word))
        *(.text .text.*)
        *(.rodata .rodata.*)
        /* Stubs the linker generates; empty for Thumb code that makes no long calls. */
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx .iplt)
        . = ALIGN(4);
    } :code

    PrgData :
    {
        /* FlashPrg.c defines the word that keeps this section present and PROGBITS, so any
           .bss behind it is carried as zeros in the file and the host clears nothing. */
        KEEP(*(.data.PrgData))
        *(.data .data.*)
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
    } :code

    DevDscr :
    {
        KEEP(*(DevDscr))
    } :dscr

    /* Absolute addresses in a GOT would not survive loading at another address. */
    .got : { *(.got) *(.got.*) *(.igot.*) *(.got.plt) *(.igot.plt) }
    .rel.dyn : { *(.rel.*) *(.rela.*) }

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}

ASSERT(ADDR(PrgCode) == 0, "PrgCode must start at address 0")
ASSERT(ADDR(PrgData) == ADDR(PrgCode) + SIZEOF(PrgCode), "PrgData must follow PrgCode directly")
ASSERT(SIZEOF(PrgData) >= 4, "PrgData must hold at least one word")
ASSERT(ADDR(DevDscr) == ADDR(PrgData) + SIZEOF(PrgData), "DevDscr must follow PrgData directly")
ASSERT(SIZEOF(DevDscr) == 4256, "DevDscr must hold FlashDevice alone, 4,256 bytes")
ASSERT(SIZEOF(.got) == 0, "the image must not use a GOT: compile with -fpie and hidden visibility")
ASSERT(SIZEOF(.rel.dyn) == 0, "the image must need no run-time relocation")
