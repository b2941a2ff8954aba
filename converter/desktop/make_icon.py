#!/usr/bin/env python3
"""Draws the icon of a recording from a few shapes, so that the picture scales
with the size: a strip of film holding a screen, with a red dot that records,
as a PNG of any size, smoothed.

usage: make_icon.py SIZE output.png
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import png_icon  # noqa: E402

FILM = (0x30, 0x30, 0x38)
HOLE = (0xF0, 0xF0, 0xE8)
SCREEN = (0x20, 0x48, 0xA8)
SCREEN_LOW = (0x18, 0x30, 0x78)
EDGE = (0x80, 0x80, 0x80)
RED = (0xE0, 0x20, 0x20)
WHITE = (0xFF, 0xFF, 0xFF)


def colour_at(size, u, v):
    """Colour at (u, v), each from 0 to 1, v counted from the top, or None
    outside the icon; edges are as wide as they are drawn at `size` pixels."""
    # The strip: a rectangle of the full height, a little narrower.
    if not (0.08 <= u <= 0.92 and 0.04 <= v <= 0.96):
        return None
    # Sprocket holes down both sides.
    if u < 0.20 or u > 0.80:
        side = (u - 0.08) if u < 0.20 else (u - 0.80)
        along = (v - 0.04) / 0.92 * 6 % 1
        if 0.03 <= side <= 0.09 and 0.3 <= along <= 0.7:
            return HOLE
        return FILM
    # The screen, with a pale edge.
    if not (0.24 <= u <= 0.76 and 0.16 <= v <= 0.84):
        return FILM
    if min(u - 0.24, 0.76 - u, v - 0.16, 0.84 - v) < 1.4 / size:
        return EDGE
    # The dot that records, ringed in white.
    d = ((u - 0.5) ** 2 + (v - 0.5) ** 2) ** 0.5
    if d <= 0.14:
        return RED if d <= 0.14 - 1.2 / size else WHITE
    return SCREEN_LOW if v > 0.5 else SCREEN


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        sys.stderr.write(__doc__)
        return 1
    with open(sys.argv[2], "wb") as f:
        f.write(png_icon.png(int(sys.argv[1]), colour_at))
    return 0


if __name__ == "__main__":
    sys.exit(main())
