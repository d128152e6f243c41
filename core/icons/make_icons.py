#!/usr/bin/env python3
"""Draws Parlune's icons: the pencil glyph of the status-bar item (plain and with the update
warning), the window icon and the package icons. Standard library only (zlib + struct).

Run from anywhere; the files are written beside this script:
  tray.png, tray-update.png        550 x 550, 8-bit grey with alpha, black glyph on transparency
  32x32.png, 128x128.png, 128x128@2x.png, icon.ico   RGBA, a white pencil on a rounded tile
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# ---- geometry: shapes in a unit square (0..1, y downwards), each answering a signed distance ----


def polygon(points):
    """A convex polygon given clockwise or anticlockwise; answers the exact signed distance."""
    n = len(points)
    area = sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1] for i in range(n))
    sign = 1.0 if area > 0 else -1.0
    edges = []
    for i in range(n):
        ax, ay = points[i]
        bx, by = points[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        length = math.hypot(ex, ey)
        edges.append((ax, ay, ex, ey, length * length, sign * ey / length, -sign * ex / length))

    def distance(x, y):
        outside = -1e9
        nearest = 1e9
        for ax, ay, ex, ey, l2, nx, ny in edges:
            px, py = x - ax, y - ay
            outside = max(outside, px * nx + py * ny)
            t = max(0.0, min(1.0, (px * ex + py * ey) / l2))
            nearest = min(nearest, math.hypot(px - t * ex, py - t * ey))
        return nearest if outside > 0 else -nearest

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return distance, (min(xs), min(ys), max(xs), max(ys))


def rounded(shape, radius):
    distance, (x0, y0, x1, y1) = shape
    return (lambda x, y: distance(x, y) - radius), (x0 - radius, y0 - radius, x1 + radius, y1 + radius)


def disc(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def along_axis(start, end, half_width):
    """Maps (u, v) along a pencil running from `start` to `end` (u in 0..1, v across) to the plane."""
    (sx, sy), (ex, ey) = start, end
    dx, dy = ex - sx, ey - sy
    length = math.hypot(dx, dy)
    nx, ny = -dy / length, dx / length

    def at(u, v):
        return (sx + dx * u + nx * v * half_width, sy + dy * u + ny * v * half_width)

    return at


def pencil_shapes():
    """The pencil, lying from lower left (its point) to upper right (its eraser), as separate pieces
    with transparent gaps between eraser, body, sharpened wood and lead."""
    at = along_axis((0.14, 0.86), (0.83, 0.17), 0.085)
    gap = 0.035
    lead_end, wood_end, body_end = 0.10, 0.27, 0.80
    lead = polygon([at(0.0, 0.0), at(lead_end, 0.37), at(lead_end, -0.37)])
    wood = polygon([at(lead_end + gap, 0.37 + 0.63 * gap / (wood_end - lead_end)),
                    at(wood_end, 1.0), at(wood_end, -1.0),
                    at(lead_end + gap, -(0.37 + 0.63 * gap / (wood_end - lead_end)))])
    body = polygon([at(wood_end + gap, 1.0), at(body_end, 1.0), at(body_end, -1.0), at(wood_end + gap, -1.0)])
    eraser = rounded(polygon([at(body_end + gap, 0.8), at(1.0, 0.8), at(1.0, -0.8), at(body_end + gap, -0.8)]), 0.012)
    return [lead, wood, body, eraser]


def warning_shapes():
    """A warning triangle in the lower right corner, its exclamation mark cut out, and the halo that
    keeps it apart from the pencil."""
    cx, top, bottom, half = 0.765, 0.53, 0.93, 0.215
    corners = [(cx, top), (cx + half, bottom), (cx - half, bottom)]
    triangle = rounded(polygon(corners), 0.02)
    halo = rounded(polygon(corners), 0.065)
    bar = rounded(polygon([(cx - 0.014, 0.66), (cx + 0.014, 0.66), (cx + 0.009, 0.80), (cx - 0.009, 0.80)]), 0.008)
    dot = disc(cx, 0.86, 0.022)
    return triangle, halo, [bar, dot]


def coverage(shape, x, y, pixel):
    """Anti-aliased coverage of one pixel centred at (x, y), `pixel` wide, from the signed distance."""
    distance, (x0, y0, x1, y1) = shape
    if x < x0 - pixel or x > x1 + pixel or y < y0 - pixel or y > y1 + pixel:
        return 0.0
    return max(0.0, min(1.0, 0.5 - distance(x, y) / pixel))


def union(shapes, x, y, pixel):
    return max((coverage(s, x, y, pixel) for s in shapes), default=0.0)


def glyph_alpha(size, with_warning):
    """The glyph's coverage for each pixel of a size x size image, row by row."""
    pencil = pencil_shapes()
    if with_warning:
        triangle, halo, mark = warning_shapes()
    pixel = 1.0 / size
    rows = []
    for j in range(size):
        y = (j + 0.5) * pixel
        row = []
        for i in range(size):
            x = (i + 0.5) * pixel
            a = union(pencil, x, y, pixel)
            if with_warning:
                a *= 1.0 - coverage(halo, x, y, pixel)
                a = max(a, coverage(triangle, x, y, pixel) * (1.0 - union(mark, x, y, pixel)))
            row.append(a)
        rows.append(row)
    return rows


# ---- files ----


def png(width, height, colour_type, rows):
    """A PNG with only the header, the data and the end marker; `rows` are byte strings."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def grey_alpha_png(size, with_warning):
    rows = [bytes(b for a in row for b in (0, round(a * 255))) for row in glyph_alpha(size, with_warning)]
    return png(size, size, 4, rows)


def scaled(shape, factor):
    """The shape shrunk or grown about the square's centre."""
    distance, (x0, y0, x1, y1) = shape

    def box(v):
        return 0.5 + (v - 0.5) * factor

    return (lambda x, y: distance(0.5 + (x - 0.5) / factor, 0.5 + (y - 0.5) / factor) * factor), \
        (box(x0), box(y0), box(x1), box(y1))


def app_icon_png(size):
    """A white pencil on a rounded violet tile, RGBA."""
    corner = 0.18
    tile = rounded(polygon([(0.06 + corner, 0.06 + corner), (0.94 - corner, 0.06 + corner),
                            (0.94 - corner, 0.94 - corner), (0.06 + corner, 0.94 - corner)]), corner)
    pencil = [scaled(shape, 0.72) for shape in pencil_shapes()]
    pixel = 1.0 / size
    top, bottom = (0x6D, 0x4A, 0xE8), (0x3B, 0x2A, 0x9E)
    rows = []
    for j in range(size):
        y = (j + 0.5) * pixel
        row = bytearray()
        for i in range(size):
            x = (i + 0.5) * pixel
            a_tile = coverage(tile, x, y, pixel)
            a_pen = union(pencil, x, y, pixel)
            base = [round(t + (b - t) * y) for t, b in zip(top, bottom)]
            colour = [round(c + (255 - c) * a_pen) for c in base]
            row += bytes(colour + [round(a_tile * 255)])
        rows.append(bytes(row))
    return png(size, size, 6, rows)


def ico(images):
    """An icon file holding PNG images, given as (size, png bytes)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def write(name, content):
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(content)


def main():
    write("tray.png", grey_alpha_png(550, with_warning=False))
    write("tray-update.png", grey_alpha_png(550, with_warning=True))
    icons = {size: app_icon_png(size) for size in (32, 128, 256)}
    write("32x32.png", icons[32])
    write("128x128.png", icons[128])
    write("128x128@2x.png", icons[256])
    write("icon.ico", ico([(32, icons[32]), (128, icons[128]), (256, icons[256])]))


if __name__ == "__main__":
    main()
