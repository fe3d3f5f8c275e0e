# SPDX-License-Identifier: MIT
"""What the web renderings are checked against, read independently of the C++ code: PNG files
decoded here (zlib and the five row filters), the console font's glyphs read from its PSF file,
code page 437 from door/cp437.h, and the emulator's cells from `adpreview --cells`."""

import gzip
import os
import re
import struct
import zlib

import door

FONT_PATHS = ["/usr/share/consolefonts/default8x16.psfu.gz", "/usr/share/consolefonts/default8x16.psf.gz",
              "/usr/share/kbd/consolefonts/default8x16.psfu.gz"]

VGA = [(0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
       (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
       (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
       (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]


def font_path():
    return next((p for p in FONT_PATHS if os.path.exists(p)), None)


def cp437():
    """Code page 437's 256 code points, as door/cp437.h lists them."""
    text = (door.SOURCE_DIR / "door" / "cp437.h").read_text()
    table = text[text.index("cp437_unicode[256]"):]
    table = table[:table.index("};")]
    points = [int(h, 16) for h in re.findall(r"0x([0-9A-F]{4})", table)]
    assert len(points) == 256
    return points


def glyphs(path):
    """The 256 glyphs of code page 437 (16 row bytes each) from a PSF 1 font with its Unicode
    table, or in its own order without one."""
    data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    assert data[:2] == b"\x36\x04", "a PSF 1 font"
    mode, size = data[2], data[3]
    count = 512 if mode & 1 else 256
    bitmaps = [data[4 + i * size:4 + (i + 1) * size] for i in range(count)]
    where = {}
    if mode & 6:
        table, glyph, i, seq = data[4 + count * size:], 0, 0, False
        while glyph < count and i + 1 < len(table):
            (u,) = struct.unpack_from("<H", table, i)
            i += 2
            if u == 0xFFFF:
                glyph, seq = glyph + 1, False
            elif u == 0xFFFE:
                seq = True
            elif not seq:
                where.setdefault(u, glyph)
    return [bitmaps[where.get(cp, b)] for b, cp in enumerate(cp437())]


def png(path):
    """(width, height, rows): each row a bytes of palette indices, or of RGB triples."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, head = 8, b"", None
    while pos < len(data):
        (n,) = struct.unpack_from(">I", data, pos)
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        assert zlib.crc32(kind + body) == struct.unpack_from(">I", data, pos + 8 + n)[0], kind
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    width, height, depth, colour, _, _, interlace = head
    assert interlace == 0 and (depth, colour) in ((4, 3), (8, 3), (8, 2)), head
    channels = 3 if colour == 2 else 1
    stride = (width * channels * depth + 7) // 8
    bpp = max(1, channels * depth // 8)
    raw = zlib.decompress(idat)
    assert len(raw) == height * (stride + 1)
    rows, prev = [], bytearray(stride)
    nibbles = [bytes((b >> 4, b & 15)) for b in range(256)]
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif f == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif f == 3:
            for i in range(stride):
                line[i] = (line[i] + ((line[i - bpp] if i >= bpp else 0) + prev[i]) // 2) & 255
        elif f == 4:
            for i in range(stride):
                a, b, c = (line[i - bpp] if i >= bpp else 0), prev[i], (prev[i - bpp] if i >= bpp else 0)
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        row = bytes(line)
        if depth == 4:
            row = b"".join(nibbles[b] for b in row)[:width]
        rows.append(row)
    return width, height, rows


def cells(text):
    """`adpreview --cells` output: a list of rows, each a list of (character, attribute)."""
    out = []
    for line in text.splitlines():
        if line.startswith("cursor "):
            break
        out.append([(int(c[:2], 16), int(c[2:], 16)) for c in line.split(" ")])
    return out


def colours(attr, ice):
    """(foreground, background) palette numbers as the renderings draw a cell."""
    return attr & 15, (attr >> 4) & 7 | (8 if ice and attr & 0x80 else 0)


def expected_pixel_rows(grid, font, ice, width=9):
    """The palette indices the picture of `grid` must hold, pixel row by pixel row."""
    cache = {}
    for row in grid:
        for y in range(16):
            parts = []
            for ch, attr in row:
                key = (ch, attr, y)
                part = cache.get(key)
                if part is None:
                    fore, back = colours(attr, ice)
                    bits = font[ch][y]
                    px = [fore if bits & (0x80 >> x) else back for x in range(8)]
                    if width == 9:
                        px.append(fore if 0xC0 <= ch <= 0xDF and bits & 1 else back)
                    part = cache[key] = bytes(px)
                parts.append(part)
            yield b"".join(parts)
