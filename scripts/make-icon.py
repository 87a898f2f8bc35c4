#!/usr/bin/env python3
"""Draws the installer's icon: a monitor showing a fish in an aquarium.

Writes resources/app.ico with a 32x32 image in 16 colours (4 bits per pixel,
BMP-style with its AND mask, for every reader) and full-colour images of 32,
48 and 64 pixels as PNG (Windows Vista and later), so that the icon is drawn
at 100%, 150% and 200% scale without being stretched; written byte by byte
with zlib so that no imaging module is needed. The larger images repeat each
pixel of the drawing (nearest neighbour): the picture keeps its hard edges.

    python3 scripts/make-icon.py [OUTPUT.ico] [--preview OUTPUT.ppm]
"""
import os
import struct
import sys
import zlib

SIZE = 32

# The picture, one character per pixel. '.' is transparent.
#   K outline   W highlight   S bezel   G shadow   L power light
#   w water     o fish body   y belly   r fins     e eye   b bubble
#   g weed      d dark weed   s sand    p pebble
SHAPE = [
    "................................",
    "................................",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKKK.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWSK.",
    ".KWSSSSSSSSSSSSSSSSSSSSSSSSSSGK.",
    ".KWSGGGGGGGGGGGGGGGGGGGGGGGGWGK.",
    ".KWSGwwwwwwwwwwwwwwwwwwwbwwwWGK.",
    ".KWSGwwwwwwwwwwwwwwwwwwwwwbwWGK.",
    ".KWSGwwwwwwwwwrrrwwwwwwwwwbwWGK.",
    ".KWSGwwwwwwwoooooowwwwwwrrwwWGK.",
    ".KWSGwwwwwwoooooooowwwwrrwwwWGK.",
    ".KWSGwwwwwoWeoooooooowrrwwwbWGK.",
    ".KWSGwwwwooooooooooooorrrwwwWGK.",
    ".KWSGwwwwyyyyyyyoooooorrwwwwWGK.",
    ".KWSGwwwwwyyyyyyyyooowwrrwwwWGK.",
    ".KWSGwwwwwwwwyyyyywwwwwwrrwwWGK.",
    ".KWSGwgwwwwwwwwrrwwwwwwwwwgwWGK.",
    ".KWSGwgwwwwwwwwwwwwwwwwwwgwwWGK.",
    ".KWSGwwgwwwwwwwwwwwwwwwwwgwgWGK.",
    ".KWSGwgdgwwwwwwwwwwwwwwwwgdgWGK.",
    ".KWSGsspsssssssssssspsssssssWGK.",
    ".KWSWWWWWWWWWWWWWWWWWWWWWWWWWGK.",
    ".KWSSSSSSSSSSSSSSSSSSSSSSSLLSGK.",
    ".KGGGGGGGGGGGGGGGGGGGGGGGGGGGGK.",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKKK.",
    "............KWSSSSGK............",
    "............KWSSSSGK............",
    ".........KKKKWSSSSGKKKKK........",
    "........KWWWWWWWWWWWWWWWGK......",
    "........KSSSSSSSSSSSSSSSGK......",
    "........KKKKKKKKKKKKKKKKKK......",
    "................................",
]

# The 16 colours of the standard VGA palette, in their usual order.
VGA16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

FIXED_256 = {
    "K": (0x00, 0x00, 0x00), "W": (0xF4, 0xF4, 0xF4), "S": (0xC4, 0xC8, 0xCC),
    "G": (0x70, 0x74, 0x7A), "L": (0x30, 0xE0, 0x40), "o": (0xFF, 0x8C, 0x10),
    "y": (0xFF, 0xD2, 0x40), "r": (0xE0, 0x30, 0x20), "e": (0x00, 0x00, 0x00),
    "b": (0xD8, 0xF4, 0xFF), "g": (0x30, 0xB0, 0x40), "d": (0x10, 0x60, 0x20),
    "s": (0xD8, 0xC0, 0x80), "p": (0x90, 0x80, 0x60),
}

# The 16-colour picture uses only VGA colours: water is navy with a lighter
# band at the top, the fish yellow with red fins.
FIXED_16 = {
    "K": 0, "W": 15, "S": 7, "G": 8, "L": 10, "o": 11, "y": 7, "r": 9, "e": 0,
    "b": 15, "g": 10, "d": 2, "s": 3, "p": 8,
}

WATER_ROWS = [y for y, row in enumerate(SHAPE) if "w" in row]


def water_256(y):
    """A vertical gradient from sunlit teal to deep blue."""
    t = (y - WATER_ROWS[0]) / max(1, WATER_ROWS[-1] - WATER_ROWS[0])
    top, bottom = (0x20, 0xA0, 0xE0), (0x04, 0x20, 0x70)
    return tuple(int(round(a + (b - a) * t)) for a, b in zip(top, bottom))


def water_16(y):
    return 12 if y < WATER_ROWS[0] + 3 else 4  # blue, then navy


def pixels_256():
    """Returns (palette, rows of palette indices) for the 256-colour image."""
    palette = list(VGA16)  # keep the standard colours first
    index = {}
    rows = []
    for y, row in enumerate(SHAPE):
        out = []
        for ch in row:
            if ch == ".":
                out.append(0)
                continue
            rgb = water_256(y) if ch == "w" else FIXED_256[ch]
            if rgb not in index:
                if rgb in palette:
                    index[rgb] = palette.index(rgb)
                else:
                    index[rgb] = len(palette)
                    palette.append(rgb)
            out.append(index[rgb])
        rows.append(out)
    assert len(palette) <= 256
    palette += [(0, 0, 0)] * (256 - len(palette))
    return palette, rows


def pixels_16():
    rows = []
    for y, row in enumerate(SHAPE):
        rows.append([0 if ch == "." else water_16(y) if ch == "w" else FIXED_16[ch]
                     for ch in row])
    return list(VGA16), rows


def mask_rows():
    return [[1 if ch == "." else 0 for ch in row] for row in SHAPE]


def pack_bits(values, bpp):
    """Packs one row of values, most significant bits first, padded to 4 bytes."""
    out = bytearray()
    acc, nbits = 0, 0
    for v in values:
        acc = (acc << bpp) | v
        nbits += bpp
        if nbits == 8:
            out.append(acc)
            acc, nbits = 0, 0
    if nbits:
        out.append(acc << (8 - nbits))
    while len(out) % 4:
        out.append(0)
    return bytes(out)


def icon_image(palette, rows, bpp):
    """One image: BITMAPINFOHEADER (height doubled for the mask), palette, XOR, AND."""
    xor = b"".join(pack_bits(r, bpp) for r in reversed(rows))  # bottom-up
    mask = b"".join(pack_bits(r, 1) for r in reversed(mask_rows()))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, bpp, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    pal = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
    assert len(pal) == 4 * (1 << bpp)
    return header + pal + xor + mask


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_image(size):
    """The full-colour picture scaled to size x size, as a paletted PNG whose
    index 0 is transparent."""
    colours = [None]  # index 0: transparent
    rows = []
    for y, row in enumerate(SHAPE):
        out = []
        for ch in row:
            rgb = None if ch == "." else water_256(y) if ch == "w" else FIXED_256[ch]
            if rgb not in colours:
                colours.append(rgb)
            out.append(colours.index(rgb))
        rows.append(out)
    raw = bytearray()
    for py in range(size):
        raw.append(0)  # filter: none
        raw += bytes(rows[py * SIZE // size][px * SIZE // size] for px in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0)
    plte = b"".join(struct.pack("BBB", *(c or (0, 0, 0))) for c in colours)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"PLTE", plte) +
            png_chunk(b"tRNS", b"\x00") + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            png_chunk(b"IEND", b""))


def build_ico():
    # (size, colours in the directory, bits, data); colours 0 means 256 or more.
    images = [(SIZE, 16, 4, icon_image(*pixels_16(), 4))]
    images += [(size, 0, 32, png_image(size)) for size in (32, 48, 64)]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, colours, bpp, data in images:
        out += struct.pack("<BBBBHHII", size, size, colours, 0, 1, bpp, len(data), offset)
        offset += len(data)
    for *_, data in images:
        out += data
    return bytes(out)


def write_preview(path, scale=8):
    """A magnified PPM of both images side by side, transparent as checkers."""
    pics = [pixels_16(), pixels_256()]
    width = SIZE * scale * 2 + scale
    lines = []
    for py in range(SIZE * scale):
        line = bytearray()
        for i, (pal, rows) in enumerate(pics):
            for px in range(SIZE * scale):
                y, x = py // scale, px // scale
                if SHAPE[y][x] == ".":
                    c = (0xDD,) * 3 if ((px // 8 + py // 8) % 2) else (0xFF,) * 3
                else:
                    c = pal[rows[y][x]]
                line += bytes(c)
            if i == 0:
                line += b"\xff\xff\xff" * scale
        lines.append(bytes(line))
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, SIZE * scale))
        f.write(b"".join(lines))


def main(argv):
    for row in SHAPE:
        assert len(row) == SIZE, row
    assert len(SHAPE) == SIZE
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "resources", "app.ico")
    args = list(argv)
    if "--preview" in args:
        i = args.index("--preview")
        write_preview(args[i + 1])
        del args[i:i + 2]
    if args:
        out = args[0]
    with open(out, "wb") as f:
        f.write(build_ico())
    print("wrote", out)


if __name__ == "__main__":
    main(sys.argv[1:])
