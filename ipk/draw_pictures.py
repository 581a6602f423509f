#!/usr/bin/python2.7
"""Draws the panel's pictures: flat white symbols on a rounded, coloured
tile, 48 by 48 pixels, written as PNG files with nothing but zlib.

    draw_pictures.py OUTPUT_DIR

writes OUTPUT_DIR/plugin.png (the menu entry's icon) and
OUTPUT_DIR/pictures/{ntptime,sockets,services,restoresettings}.png (the
pictures of the list rows). The same script gives the same bytes."""
import math
import os
import struct
import sys
import zlib

SIZE = 48
WHITE = (255, 255, 255)


# Shapes are signed distances in pixels from a point to their edge: below
# zero inside. Half a pixel either side of the edge blends.
def box(cx, cy, half_width, half_height, radius=0.0):
    def distance(x, y):
        qx = abs(x - cx) - half_width + radius
        qy = abs(y - cy) - half_height + radius
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius
    return distance


def disc(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) - radius


def ring(cx, cy, radius, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - radius) - width / 2.0


def stroke(x0, y0, x1, y1, width):
    """A line with round ends."""
    dx, dy = float(x1 - x0), float(y1 - y0)

    def distance(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - x0 - t * dx, y - y0 - t * dy) - width / 2.0
    return distance


def polygon(*corners):
    """A convex polygon, corners given clockwise on the screen."""
    edges = []
    for (x0, y0), (x1, y1) in zip(corners, corners[1:] + corners[:1]):
        length = math.hypot(x1 - x0, y1 - y0)
        edges.append((x0, y0, (y1 - y0) / length, (x0 - x1) / length))
    return lambda x, y: max((x - x0) * nx + (y - y0) * ny for x0, y0, nx, ny in edges)


def union(*shapes):
    return lambda x, y: min(shape(x, y) for shape in shapes)


def tile(colour, *symbol):
    """The layers of a picture: the tile, then the symbol's (shape, colour) pairs."""
    return [(box(24, 24, 22, 22, 7), colour)] + list(symbol)


def clock(colour):
    return tile(colour,
                (ring(24, 24, 13, 3.5), WHITE),
                (union(stroke(24, 24, 24, 15, 3.5), stroke(24, 24, 31, 28, 3.5)), WHITE))


def chip(colour):
    pins = [stroke(24 + offset, 9, 24 + offset, 39, 3) for offset in (-6, 0, 6)]
    pins += [stroke(9, 24 + offset, 39, 24 + offset, 3) for offset in (-6, 0, 6)]
    return tile(colour,
                (union(*pins), WHITE),
                (box(24, 24, 11, 11, 2.5), WHITE),
                (box(24, 24, 7, 7, 1.5), colour),
                (disc(21, 21, 1.8), WHITE))


def usb_stick(colour):
    return tile(colour,
                (box(24, 29, 8, 12, 3), WHITE),
                (box(24, 13, 5.5, 5, 1), WHITE),
                (union(box(21.5, 12, 1.2, 1.6), box(26.5, 12, 1.2, 1.6)), colour),
                (disc(24, 30, 3.2), colour))


def download(colour):
    return tile(colour,
                (stroke(24, 9, 24, 24, 6), WHITE),
                (polygon((13, 21), (35, 21), (24, 33)), WHITE),
                (box(24, 38, 14, 2.5, 1.5), WHITE))


def driver_download(colour):
    return tile(colour,
                (box(24, 24, 14, 14, 3), WHITE),
                (stroke(24, 14, 24, 24, 4.5), colour),
                (polygon((16.5, 22), (31.5, 22), (24, 31)), colour),
                (box(24, 34.5, 9, 1.8, 1), colour))


PICTURES = [
    ("plugin.png", driver_download((28, 64, 104))),
    ("pictures/ntptime.png", clock((31, 111, 178))),
    ("pictures/sockets.png", chip((46, 139, 87))),
    ("pictures/services.png", usb_stick((217, 130, 43))),
    ("pictures/restoresettings.png", download((29, 138, 138))),
]


def over(below, colour, alpha):
    """`colour` with coverage `alpha` over the RGBA pixel `below`."""
    red, green, blue, below_alpha = below
    result_alpha = alpha + below_alpha * (1.0 - alpha)
    if result_alpha == 0.0:
        return below
    mix = [(c * alpha + b * below_alpha * (1.0 - alpha)) / result_alpha
           for c, b in zip(colour, (red, green, blue))]
    return tuple(mix) + (result_alpha,)


def render(layers):
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            pixel = (0.0, 0.0, 0.0, 0.0)
            for shape, colour in layers:
                coverage = max(0.0, min(1.0, 0.5 - shape(x + 0.5, y + 0.5)))
                if coverage > 0.0:
                    pixel = over(pixel, colour, coverage)
            red, green, blue, alpha = pixel
            row.extend(int(round(value)) for value in (red, green, blue, alpha * 255.0))
        rows.append(row)
    return rows


def png(rows):
    """An 8-bit RGBA PNG of `rows` (bytearrays of R, G, B, A)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", len(rows[0]) // 4, len(rows), 8, 6, 0, 0, 0)
    scanlines = b"".join(b"\x00" + bytes(row) for row in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(scanlines, 9)) + chunk(b"IEND", b"")


def main(output):
    for name, layers in PICTURES:
        path = os.path.join(output, name)
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(png(render(layers)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
