#!/usr/bin/env python3
"""Writes the committed corpus files of the fuzz harnesses.

Our own small seeds, and the four flashalgo-check reproducers, each made
from a built flashalgo.elf by the damage that once crashed the checker.
The build images' seeds are made by the real toolchain (arm-none-eabi-gcc
and -objcopy, on the PATH) from the readers' test program, and damaged.
Usage: make_seeds.py FLASHALGO_ELF | make_seeds.py --images
"""
import pathlib
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent / "corpus"


def write(harness, name, data):
    folder = HERE / harness
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data.encode() if isinstance(data, str) else bytes(data))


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


def hex_record(kind, address, data):
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + bytes(data)
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"


def s_record(kind, address_bytes, address, data):
    body = bytes([address_bytes + len(data) + 1]) + address.to_bytes(address_bytes, "big")
    body += bytes(data)
    return "S%d" % kind + (body + bytes([~sum(body) & 0xFF])).hex().upper() + "\n"


def image_seeds():
    firmware = pathlib.Path(__file__).resolve().parent.parent / "common/tests/images"
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)

        # In the folder, with names of its own: an S0 record holds the
        # output's name as given, and a seed must not change from run to run.
        def run(*args):
            subprocess.run([str(a) for a in args], check=True, cwd=tmp)

        for origin in ("0x00000000", "0x10000000", "0x10000100"):
            script = tmp / f"{origin}.ld"
            script.write_text((firmware / "firmware.ld.in").read_text()
                              .replace("@FLASH_ORIGIN@", origin))
            elf = tmp / f"{origin}.elf"
            # Not page-aligned (-n) and without symbols (-s): a seed of a
            # few hundred bytes.
            run("arm-none-eabi-gcc", "-mcpu=cortex-m0", "-mthumb", "-Os", "-nostdlib",
                "-ffreestanding", "-Wl,--build-id=none", "-Wl,--no-warn-rwx-segments", "-Wl,-n",
                "-s", "-T", script, "-o", elf, firmware / "firmware.c")
            run("arm-none-eabi-objcopy", "-O", "ihex", elf, tmp / "fw.hex")
            run("arm-none-eabi-objcopy", "-O", "srec", elf, "fw.srec")
            write("elf_image", f"firmware_{origin}", elf.read_bytes())
            write("ihex_image", f"firmware_{origin}", (tmp / "fw.hex").read_bytes())
            write("srec_image", f"firmware_{origin}", (tmp / "fw.srec").read_bytes())
            if origin == "0x10000000":
                data = elf.read_bytes()
                phoff, = struct.unpack_from("<I", data, 28)
                phnum, = struct.unpack_from("<H", data, 44)
                ends = [struct.unpack_from("<8I", data, phoff + 32 * n) for n in range(phnum)]
                last = max(h[1] + h[4] for h in ends if h[0] == 1)
                write("elf_image", "cut_in_a_segment", data[:last - 4])
                write("elf_image", "cut_in_the_program_headers", data[:52 + 40])
        raw = tmp / "raw.bin"
        raw.write_bytes(bytes(range(0, 256, 3)))
        run("arm-none-eabi-objcopy", "-I", "binary", "-O", "ihex",
            "--change-addresses", "0x10000100", raw, tmp / "raw.hex")
        write("ihex_image", "raw_at_0x10000100", (tmp / "raw.hex").read_bytes())
        run("arm-none-eabi-objcopy", "-I", "binary", "-O", "srec",
            "--change-addresses", "0x100", raw, "raw.srec")
        write("srec_image", "raw_at_0x100", (tmp / "raw.srec").read_bytes())

    end = hex_record(1, 0, [])
    write("ihex_image", "segment_wrap",
          hex_record(2, 0, [0x00, 0x00]) + hex_record(0, 0xFFFE, [1, 2, 3, 4]) + end)
    write("ihex_image", "start_addresses_and_overlap",
          hex_record(3, 0, [0, 0, 0, 0]) + hex_record(5, 0, [0x10, 0, 0, 9]) +
          hex_record(0, 0x10, [1, 2]) + hex_record(0, 0x11, [3]) + end)
    write("ihex_image", "bad_checksum", hex_record(0, 0, [1, 2, 3])[:-3] + "00\n" + end)
    write("ihex_image", "both_ranges",
          hex_record(0, 0, [1]) + hex_record(4, 0, [0x10, 0x00]) + hex_record(0, 1, [2]) + end)
    write("srec_image", "widths_and_count",
          s_record(0, 2, 0, b"hdr") + s_record(1, 2, 0x10, [1]) + s_record(2, 3, 0x20, [2]) +
          s_record(3, 4, 0x10000030 - 0x10000000, [3]) + s_record(5, 2, 3, []) +
          s_record(8, 3, 0, []))
    write("srec_image", "wrong_count",
          s_record(1, 2, 0, [1]) + s_record(5, 2, 2, []) + s_record(9, 2, 0, []))

    # Two segments over the same bytes, at their load addresses.
    header = bytearray(52)
    header[0:7] = b"\x7fELF\x01\x01\x01"
    struct.pack_into("<HHIIIIIHHHHHH", header, 16, 2, 40, 1, 0, 52, 0, 0, 52, 32, 2, 0, 0, 0)
    table = struct.pack("<8I", 1, 116, 0x20000000, 0x10000000, 4, 4, 5, 4)
    table += struct.pack("<8I", 1, 120, 0x20000000, 0x10000002, 2, 2, 5, 4)
    write("elf_image", "overlapping_segments", bytes(header) + table + bytes([1, 2, 3, 4, 5, 6]))


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--images":
        image_seeds()
        sys.exit(0)
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    image_seeds()
    uart_seeds()
    other_seeds()
    flashalgo_reproducers(sys.argv[1])
