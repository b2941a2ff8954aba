#!/usr/bin/env python3
"""Draws the launcher's icon from a few shapes, so that the picture scales with
the size: for Windows one group of two 16-colour images, 32 x 32 and 48 x 48;
for the desktops of Linux a PNG of any size, smoothed, in the same colours.

usage: make_icon.py output.ico
       make_icon.py --png SIZE output.png
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import png_icon  # noqa: E402

# The 16 standard colours of a 4-bit Windows bitmap, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, NAVY, SILVER, GREY, RED, LIME, YELLOW, BLUE, AQUA, WHITE = 0, 4, 7, 8, 9, 10, 11, 12, 14, 15


def colour_at(size, u, v):
    """Colour index at (u, v), each from 0 to 1, v counted from the top, or None
    outside the icon; lines are as wide as they are drawn at `size` pixels."""
    # A rounded square: the screen of a home computer.
    r = 0.16
    cx = min(max(u, r + 0.02), 0.98 - r)
    cy = min(max(v, r + 0.02), 0.98 - r)
    d = ((u - cx) ** 2 + (v - cy) ** 2) ** 0.5
    if d > r:
        return None
    if d > r - 1.6 / size:
        return GREY
    # A start arrow pointing right, in the middle of the screen.
    if 0.36 <= u <= 0.72:
        half = (0.72 - u) * 0.62
        if abs(v - 0.5) <= half:
            return YELLOW if abs(v - 0.5) <= half - 1.2 / size else BLACK
    # Four stripes along the bottom, one for each machine.
    if 0.80 <= v <= 0.86:
        for i, colour in enumerate((RED, LIME, AQUA, WHITE)):
            if 0.16 + i * 0.18 <= u < 0.30 + i * 0.18:
                return colour
    return NAVY if v > 0.5 else BLUE


def pixel(size, x, y):
    """Colour index of the pixel (x, y), y counted from the top, or None."""
    return colour_at(size, (x + 0.5) / size, (y + 0.5) / size)


def image(size):
    """One icon image: BITMAPINFOHEADER, palette, colour rows, mask rows."""
    colour_row = (size * 4 + 31) // 32 * 4
    mask_row = (size + 31) // 32 * 4
    rows = []
    mask = []
    for y in range(size - 1, -1, -1):  # bitmaps are stored bottom-up
        row = bytearray(colour_row)
        bits = bytearray(mask_row)
        for x in range(size):
            index = pixel(size, x, y)
            if index is None:
                bits[x // 8] |= 0x80 >> (x % 8)  # transparent
                index = 0
            row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        rows.append(bytes(row))
        mask.append(bytes(bits))
    pixels = b"".join(rows) + b"".join(mask)
    # The height counts the colour and the mask bitmaps together.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(pixels), 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + pixels


def rgb_at(size, u, v):
    index = colour_at(size, u, v)
    return None if index is None else PALETTE[index]


def icon_group():
    images = [image(32), image(48)]
    out = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 = icon, count
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 48), images):
        # width, height, colours, reserved, planes, bits per pixel, bytes, offset
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    if len(sys.argv) == 2:
        data = icon_group()
    elif len(sys.argv) == 4 and sys.argv[1] == "--png" and sys.argv[2].isdigit() and int(sys.argv[2]) > 0:
        data = png_icon.png(int(sys.argv[2]), rgb_at)
    else:
        sys.stderr.write(__doc__)
        return 1
    with open(sys.argv[-1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
