#!/bin/sh
# Remakes the build images the front ends' tests burn, from the raw fw.bin,
# with the real GNU tools: the same bytes as Intel HEX, S-record and ELF, at
# flash offset 0, at the chip's address of the flash (0x10000000) and at
# flash offset 0x2000 (a boot loader whose start address is 0x2000).
# Run it here; the outputs are committed so that a build machine without
# the tools (or wine) tests the same files.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
arm-none-eabi-objcopy -I binary -O elf32-littlearm -B arm fw.bin "$tmp/fw.o"
for at in 0 0x10000000 0x2000; do
    case $at in
        0) name=fw ;;
        0x10000000) name=fw-mapped ;;
        *) name=fw-2000 ;;
    esac
    arm-none-eabi-objcopy -I binary -O ihex --change-addresses "$at" fw.bin "$name.hex"
    arm-none-eabi-objcopy -I binary -O srec --change-addresses "$at" fw.bin "$name.srec"
    arm-none-eabi-ld --no-warn-rwx-segments -e 0 --section-start=.data="$at" \
        -o "$name.elf" "$tmp/fw.o"
done
