/* A small Cortex-M0 program as a build makes one, for the image readers'
   tests: code and constants in the flash, initialised data whose load
   address is in the flash but whose run address is in RAM, zeroed data
   with nothing in the file, and a block far up the flash with a gap of
   erased flash before it. */
#include <stdint.h>

volatile uint32_t counter = 0x51554C4C;
uint32_t scratch[64];

static const char banner[] = "quelltools image reader fixture";

void reset(void) {
    for (;;) {
        counter += (uint32_t)banner[counter % sizeof banner];
        scratch[counter % 64] = counter;
    }
}

__attribute__((section(".vectors"), used))
const uintptr_t vectors[2] = {0x20002000u, (uintptr_t)&reset};

__attribute__((section(".config"), used)) const uint32_t config[4] = {0x0000C0DEu, 1, 2, 3};
