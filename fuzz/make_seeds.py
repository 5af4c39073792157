#!/usr/bin/env python3
"""Writes the committed corpus files of the fuzz harnesses.

Our own small seeds, and the four flashalgo-check reproducers, each made
from a built flashalgo.elf by the damage that once crashed the checker.
Usage: make_seeds.py FLASHALGO_ELF
"""
import pathlib
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent / "corpus"


def write(harness, name, data):
    folder = HERE / harness
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(bytes(data))


def checksum(frame):
    return sum(frame) & 0xFF


def reply(payload):
    frame = [0x0F, 0x02, 6 + len(payload), 0, 0] + list(payload)
    return frame + [checksum(frame)]


def deliver(frame, piece=63):
    """The line script: a control byte before each piece."""
    out = []
    for i in range(0, len(frame), piece):
        chunk = frame[i:i + piece]
        out += [len(chunk)] + chunk
    return out


def uart_seeds():
    info = list(b"QUELLARD ISP 2000".ljust(32, b"\0"))
    # mode, selector, address (4), count (2), then the line.
    write("uart_reply", "get_info", [6, 0, 0, 0, 0, 0, 0, 0] + deliver(reply(info)))
    write("uart_reply", "erase_chip", [1, 0, 0, 0, 0, 0, 0, 0] + deliver(reply([])))
    write("uart_reply", "read_32", [4, 0, 0, 0, 0x20, 0, 0, 32] +
          deliver(reply(list(range(32)))))
    write("uart_reply", "read_in_pieces", [4, 0, 0, 0, 0, 0, 0, 8] +
          deliver(reply([0xFF] * 8), piece=1))
    write("uart_reply", "exchange_bad_checksum", [0, 0, 0, 0, 0, 0, 0, 4] +
          deliver(reply([]))[:-1] + [0x55])
    write("uart_reply", "exchange_read_error", [0, 0, 0, 0, 0, 0, 0, 4, 2, 0x0F, 0x02, 0xFF])
    write("uart_reply", "exchange_late", [0, 0, 0, 0, 0, 0, 0, 4, 0xFE, 0xFE, 0xFE] +
          deliver(reply([])))
    write("uart_reply", "get_info_action", [7, 0, 0, 0, 0, 0, 0, 0] + deliver(reply(info)))
    write("uart_reply", "burn_of_nothing",
          [9, 0, 0, 0, 0, 0, 0, 0] + deliver(reply(info)) + deliver(reply([])) * 64)


def other_seeds():
    boot_loader = [0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                   0x75, 0x08, 0x85, 0x01, 0x09, 0x01, 0x96, 0x0B, 0x01, 0xB1, 0x00,
                   0x85, 0x02, 0x09, 0x02, 0x96, 0x0B, 0x01, 0xB1, 0x00, 0xC0]
    write("report_descriptor", "boot_loader", boot_loader)
    write("report_descriptor", "empty", [])
    write("report_descriptor", "long_item", [0xFE, 0x04, 0x01, 0x02, 0x03])

    name = "QUELLARD".encode("utf-16-le")
    write("string_descriptor", "chip_name", [2 + len(name), 3] + list(name))
    write("string_descriptor", "languages", [4, 3, 0x09, 0x04])
    write("string_descriptor", "odd_length", [3, 3, 0x41])
    device = [18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 1, 2, 3, 1]
    write("string_descriptor", "device_descriptor", device)
    write("string_descriptor", "sysfs_text", list("Quellard Ä €\n".encode("utf-8")))

    write("parse_info", "quellard", b"QUELLARD ISP 2000")
    write("parse_info", "quelline", b"QUELLINE ISP-V1.0 1800\n")
    write("parse_info", "no_number", b"QUELLARD ISP")

    # setup byte: operation in bits 0-1, QUELLINE in bit 4, report length in
    # bit 5 (two bytes follow), the device answering on its own after the
    # input's answers in bit 6; then how many fetches the input answers
    # (modulo 8), then one action per answered fetch.
    write("hid_answer", "verify", [0x00, 0x07])
    write("hid_answer", "read_one_byte_changed", [0x01, 0x02, 1, 20, 0x00])
    write("hid_answer", "update_fetch_fails", [0x02, 0x03, 0, 0, 2])
    write("hid_answer", "verify_short_reports", [0x20, 0x00, 0x40, 0x01])
    write("hid_answer", "verify_then_read_replaced", [0x13, 0x02, 3, 0x01, 0x5A, 0xFF])
    write("hid_answer", "verify_to_end", [0x50, 0x01])
    write("hid_answer", "read_to_end", [0x51, 0x00])
    write("hid_answer", "update_to_end", [0x52, 0x02, 0, 1, 140, 0x00])


# The damage, as the checker's own layout tests describe it.
def section_headers(elf):
    shoff, = struct.unpack_from("<I", elf, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 46)
    headers = [struct.unpack_from("<10I", elf, shoff + i * shentsize) for i in range(shnum)]
    names_offset = headers[shstrndx][4]

    def name(h):
        start = names_offset + h[0]
        return elf[start:elf.index(b"\0", start)].decode()

    return {name(h): (shoff + i * shentsize, h) for i, h in enumerate(headers)}, headers


def flashalgo_reproducers(path):
    original = bytearray(pathlib.Path(path).read_bytes())
    sections, headers = section_headers(original)

    prg_code_header = sections["PrgCode"][0]
    elf = bytearray(original)
    struct.pack_into("<I", elf, prg_code_header + 12, 0x100)
    write("flashalgo_elf", "prg_code_address_moved_up", elf)

    elf = bytearray(original)
    struct.pack_into("<I", elf, prg_code_header + 4, 8)
    write("flashalgo_elf", "prg_code_nobits", elf)

    # The mapping symbol that ends the last code run: moved out to 0x10000, it
    # stretched that run far past the section.
    symtab = sections[".symtab"][1]
    strtab = headers[symtab[6]]
    shoff, = struct.unpack_from("<I", original, 32)
    prg_code_index = (prg_code_header - shoff) // 40
    mapping = []
    for at in range(symtab[4], symtab[4] + symtab[5], 16):
        name_at = strtab[4] + struct.unpack_from("<I", original, at)[0]
        shndx, = struct.unpack_from("<H", original, at + 14)
        if original[name_at:name_at + 2] in (b"$t", b"$d") and shndx == prg_code_index:
            mapping.append((struct.unpack_from("<I", original, at + 4)[0], at))
    if not mapping:
        sys.exit("no mapping symbols in " + path)
    elf = bytearray(original)
    struct.pack_into("<I", elf, max(mapping)[1] + 4, 0x10000)
    write("flashalgo_elf", "mapping_symbol_beyond_the_code", elf)

    descriptor = sections["DevDscr"][1][4]
    elf = bytearray(original)
    struct.pack_into("<I", elf, descriptor + 136, 0xFFFFFFFF)
    struct.pack_into("<I", elf, descriptor + 160, 1)
    write("flashalgo_elf", "sector_table_of_four_gigabytes", elf)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    uart_seeds()
    other_seeds()
    flashalgo_reproducers(sys.argv[1])
