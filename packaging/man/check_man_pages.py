#!/usr/bin/env python3
"""Checks the manual pages as they are installed: each compressed with gzip
(no name or time kept), with a SYNOPSIS that names its program, no usage
block left in the text, and the windows' pages naming every button and key a
person needs.

    check_man_pages.py PAGE.1.gz...

Prints one line for each problem and exits 1 when there is one.
"""
import gzip
import os
import re
import sys

# What each window's page must name: its buttons and keys, as the window
# shows them.
WINDOW_WORDS = {
    "uartprog": ["Select ComPort", "Load Bin", "Uart Burn", "get_info", "SYNC", "clr", "Close"],
    "hidprog": ["Open File", "Auto Update", "Shift+F6", "Re-connect", "Mass Erase", "Write",
                "Verify", "Read", "Exit ISP", "Read Protect", "Escape"],
}


def plain(roff):
    """The page's source with the escapes that change no word taken out."""
    text = roff.replace("\\-", "-")
    return re.sub(r"\\f(\[[^]]*\]|\(..|.)|\\[,/&]", "", text)


def problems_of(path):
    name = os.path.basename(path)
    if not name.endswith(".1.gz"):
        return [f"{path}: not a compressed page of section 1 (NAME.1.gz)"]
    program = name[: -len(".1.gz")]
    with open(path, "rb") as f:
        raw = f.read()
    # gzip's header: magic, method, flags (bit 3: a file name kept), then
    # the time as four bytes, 0 when none is kept.
    if raw[:3] != b"\x1f\x8b\x08":
        return [f"{path}: not compressed with gzip"]
    found = []
    if raw[3] & 0x08 or raw[4:8] != b"\0\0\0\0":
        found.append(f"{path}: keeps a file name or time (gzip -n)")
    text = plain(gzip.decompress(raw).decode("utf-8"))
    lines = text.split("\n")
    try:
        at = lines.index(".SH SYNOPSIS")
    except ValueError:
        return found + [f"{path}: no SYNOPSIS"]
    if at + 1 >= len(lines) or lines[at + 1] != ".B " + program:
        found.append(f"{path}: the SYNOPSIS does not begin with .B {program}")
    for n, line in enumerate(lines, 1):
        if re.match(r"\s*usage:", line, re.IGNORECASE):
            found.append(f"{path}:{n}: a usage line left in the text: {line}")
    window = re.match(r"(uartprog|hidprog)-quel", program)
    if window:
        flat = " ".join(lines)
        for word in WINDOW_WORDS[window.group(1)]:
            if word not in flat:
                found.append(f"{path}: does not name {word!r}")
    return found


def main():
    if len(sys.argv) < 2:
        print("usage: check_man_pages.py PAGE.1.gz...", file=sys.stderr)
        return 2
    found = []
    for path in sys.argv[1:]:
        found += problems_of(path)
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
