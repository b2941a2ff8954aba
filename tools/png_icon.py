"""The PNG form of the project's icons: a picture drawn from shapes, sampled
several times along each side of a pixel and averaged for smooth edges, as
8-bit RGBA with the parts outside the picture clear."""
import struct
import zlib

# Samples along each side of a pixel.
SAMPLES = 4


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(size, rgb_at):
    """A PNG of size x size pixels; rgb_at(size, u, v) gives the colour at
    (u, v), each from 0 to 1 and v counted from the top, as (red, green,
    blue), or None outside the picture."""
    rows = bytearray()
    n = SAMPLES
    for y in range(size):
        rows.append(0)  # no filter
        for x in range(size):
            red = green = blue = covered = 0
            for j in range(n):
                for i in range(n):
                    colour = rgb_at(size, (x + (i + 0.5) / n) / size, (y + (j + 0.5) / n) / size)
                    if colour is None:
                        continue
                    red += colour[0]
                    green += colour[1]
                    blue += colour[2]
                    covered += 1
            if covered:
                rows += bytes((round(red / covered), round(green / covered), round(blue / covered),
                               round(255 * covered / (n * n))))
            else:
                rows += bytes(4)
    # width, height, bit depth 8, colour type 6 (RGBA), deflate, filters, no interlace
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + png_chunk(b"IEND", b""))
