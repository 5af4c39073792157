#!/usr/bin/env python3
"""Draws the HID programmer's picture (101 x 33) and icon (32 x 32) in the
16 colours of the classic VGA palette, the only ones a 16-colour bitmap of
the dialog's era could rely on: as XPM files for the Qt view, and as a
4-bit BMP and a one-image 4-bit ICO for the Win32 view's resources (bitmap
141, icon 128). Run it from this folder after a change; the files it writes
are committed beside it."""

import struct

PALETTE = {
    "k": "#000000", "m": "#800000", "G": "#008000", "o": "#808000",
    "n": "#000080", "p": "#800080", "t": "#008080", "s": "#C0C0C0",
    "g": "#808080", "r": "#FF0000", "l": "#00FF00", "y": "#FFFF00",
    "b": "#0000FF", "f": "#FF00FF", "a": "#00FFFF", "w": "#FFFFFF",
}

# 5 x 7 capitals, one string per row, '#' lit.
GLYPHS = {
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "I": [".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


class Canvas:
    def __init__(self, width, height, fill):
        self.width, self.height = width, height
        self.rows = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.rows[y][x] = colour

    def box(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        for x in range(x0, x1 + 1):
            self.put(x, y0, colour)
            self.put(x, y1, colour)
        for y in range(y0, y1 + 1):
            self.put(x0, y, colour)
            self.put(x1, y, colour)

    def text(self, x, y, string, colour):
        for ch in string:
            for dy, row in enumerate(GLYPHS[ch]):
                for dx, lit in enumerate(row):
                    if lit == "#":
                        self.put(x + dx, y + dy, colour)
            x += 6

    def chip(self, x0, y0, x1, y1, pin_pitch, pin_length, sides):
        """A black package with silver pins and the pin-1 dot."""
        self.box(x0, y0, x1, y1, "k")
        if "tb" in sides:
            for x in range(x0 + 2, x1 - 1, pin_pitch):
                self.box(x, y0 - pin_length, x + 1, y0 - 1, "s")
                self.box(x, y1 + 1, x + 1, y1 + pin_length, "s")
        if "lr" in sides:
            for y in range(y0 + 2, y1 - 1, pin_pitch):
                self.box(x0 - pin_length, y, x0 - 1, y + 1, "s")
                self.box(x1 + 1, y, x1 + pin_length, y + 1, "s")
        self.box(x0 + 2, y0 + 2, x0 + 3, y0 + 3, "g")

    def xpm(self, name, transparent=None):
        used = sorted({c for row in self.rows for c in row})
        lines = ["/* XPM */", f"static const char* const {name}[] = {{",
                 f'"{self.width} {self.height} {len(used)} 1",']
        for c in used:
            value = "None" if c == transparent else PALETTE[c]
            lines.append(f'"{c} c {value}",')
        body = ['"' + "".join(row) + '"' for row in self.rows]
        lines.append(",\n".join(body))
        lines.append("};")
        return "\n".join(lines) + "\n"

    def _index(self, colour):
        """The colour's place in the palette; the transparent ground is 0."""
        return list(PALETTE).index(colour) if colour in PALETTE else 0

    def _dib(self, height_field):
        """A BITMAPINFOHEADER, the 16-colour table and the 4-bit pixels,
        bottom row first, each row padded to 4 bytes."""
        row_bytes = (self.width * 4 + 31) // 32 * 4
        pixels = bytearray()
        for row in reversed(self.rows):
            packed = bytearray(row_bytes)
            for x, colour in enumerate(row):
                nibble = self._index(colour)
                packed[x // 2] |= nibble << 4 if x % 2 == 0 else nibble
            pixels += packed
        header = struct.pack("<IiiHHIIiiII", 40, self.width, height_field, 1, 4, 0,
                             len(pixels), 0, 0, 16, 16)
        table = b"".join(struct.pack("<BBBB", int(v[5:7], 16), int(v[3:5], 16),
                                     int(v[1:3], 16), 0) for v in PALETTE.values())
        return header, table, bytes(pixels)

    def bmp(self):
        header, table, pixels = self._dib(self.height)
        offset = 14 + len(header) + len(table)
        return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + \
            header + table + pixels

    def ico(self, transparent):
        """One 32 x 32 image: the colours, and the AND mask that lets the
        transparent ground through."""
        header, table, pixels = self._dib(self.height * 2)
        mask_row = (self.width + 31) // 32 * 4
        mask = bytearray()
        for row in reversed(self.rows):
            bits = bytearray(mask_row)
            for x, colour in enumerate(row):
                if colour == transparent:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        image = header + table + pixels + bytes(mask)
        directory = struct.pack("<HHH", 0, 1, 1)
        entry = struct.pack("<BBBBHHII", self.width, self.height, 16, 0, 1, 4, len(image),
                            len(directory) + 16)
        return directory + entry + image


def picture():
    # A chip taking an image over USB, beside the program's purpose.
    c = Canvas(101, 33, "n")
    c.frame(0, 0, 100, 32, "k")
    c.chip(8, 9, 27, 23, 4, 3, ("tb",))
    # The image flowing in: a yellow arrow into the package.
    c.box(34, 15, 40, 17, "y")
    for i in range(4):
        c.box(30 + i, 16 - i, 30 + i, 16 + i, "y")
    c.text(46, 6, "USB ISP", "w")
    c.text(46, 19, "FLASH", "a")
    return c


def icon():
    c = Canvas(32, 32, "_")
    c.chip(8, 8, 23, 23, 4, 4, ("tb", "lr"))
    # A down arrow onto the package: an image going into the flash.
    c.box(14, 10, 17, 15, "y")
    for i in range(5):
        c.box(11 + i, 16 + i, 20 - i, 16 + i, "y")
    return c


if __name__ == "__main__":
    with open("isp_picture.xpm", "w", encoding="ascii") as f:
        f.write(picture().xpm("isp_picture"))
    with open("isp_icon.xpm", "w", encoding="ascii") as f:
        f.write(icon().xpm("isp_icon", transparent="_"))
    with open("isp_picture.bmp", "wb") as f:
        f.write(picture().bmp())
    with open("isp_icon.ico", "wb") as f:
        f.write(icon().ico(transparent="_"))
