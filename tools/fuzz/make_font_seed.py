#!/usr/bin/env python3
"""Writes the font fuzz target's seeds: tiny TrueType faces made from scratch (a square glyph
on 'A', a rounded glyph of quadratic curves on 'B'), so the fuzzer starts from faces that open.

    python3 tools/fuzz/make_font_seed.py tools/fuzz/font-corpus
"""
import struct
import sys
from pathlib import Path


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def simple_glyph(points, box):
    """points: (x, y, on_curve) of one contour."""
    out = struct.pack(">hhhhh", 1, *box) + struct.pack(">HH", len(points) - 1, 0)
    out += bytes(1 if on else 0 for _, _, on in points)
    px = py = 0
    xs = ys = b""
    for x, y, _ in points:
        xs += struct.pack(">h", x - px)
        ys += struct.pack(">h", y - py)
        px, py = x, y
    out += xs + ys
    return out + b"\0" * (len(out) % 2)


def face(glyphs, first_code):
    count = len(glyphs) + 1
    glyf = b""
    loca = [0]
    for g in glyphs:
        glyf += g
        loca.append(len(glyf))
    loca = [0] + loca  # glyph 0 is empty
    tables = {}
    tables[b"head"] = struct.pack(">IIIIHHqqhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0, 1024, 0, 0,
                                  0, 0, 700, 700, 0, 8, 2, 0, 0)
    tables[b"hhea"] = struct.pack(">IhhhHhhhhhh8xhH", 0x10000, 800, -200, 0, 700, 0, 0, 700, 1, 0, 0, 0, count)
    tables[b"maxp"] = struct.pack(">IHHHHHHHHHHHHHH", 0x10000, count, 16, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    tables[b"hmtx"] = b"".join(struct.pack(">Hh", 700, 0) for _ in range(count))
    tables[b"glyf"] = glyf
    tables[b"loca"] = b"".join(struct.pack(">H", o // 2) for o in loca)
    last = first_code + len(glyphs) - 1
    sub = struct.pack(">HHHHHHH", 4, 32, 0, 4, 4, 1, 0)
    sub += struct.pack(">HHHHHhhHH", last, 0xFFFF, 0, first_code, 0xFFFF, 1 - first_code, 1, 0, 0)
    tables[b"cmap"] = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub
    tables[b"name"] = struct.pack(">HHH", 0, 0, 6)
    tables[b"post"] = struct.pack(">IIhhIIIII", 0x30000, 0, 0, 0, 0, 0, 0, 0, 0)
    tags = sorted(tables)
    n = len(tags)
    out = struct.pack(">IHHHH", 0x10000, n, 128, 3, n * 16 - 128)
    offset = 12 + 16 * n
    body = b""
    for tag in tags:
        data = tables[tag]
        out += tag + struct.pack(">III", checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + body


square = simple_glyph([(100, 0, True), (100, 700, True), (600, 700, True), (600, 0, True)], (100, 0, 600, 700))
rounded = simple_glyph([(300, 0, True), (600, 0, False), (600, 300, True), (600, 600, False), (300, 600, True),
                        (0, 600, False), (0, 300, True), (0, 0, False)], (0, 0, 600, 600))
folder = Path(sys.argv[1] if len(sys.argv) > 1 else "tools/fuzz/font-corpus")
folder.mkdir(parents=True, exist_ok=True)
(folder / "square").write_bytes(face([square], 65))
(folder / "square-rounded").write_bytes(face([square, rounded], 65))
