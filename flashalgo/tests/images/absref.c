/*
 * Linked into a deliberately broken image: a table of pointers has to hold the absolute
 * addresses of the strings, which are only right when the image is loaded at address 0. The layout
 * checker must reject the image for it.
 */
#include <stdint.h>

#include "flashalgo/FlashOS.h"

static const char* const kNames[] = {"erase", "program"};

FLASH_ENTRY const char* AbsRefName(uint32_t i);

const char* AbsRefName(uint32_t i) { return kNames[i & 1u]; }
