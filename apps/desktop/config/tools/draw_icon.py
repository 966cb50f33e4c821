#!/usr/bin/env python3
"""Draws kivo's application icon (a speech bubble with two text lines on a
rounded blue-violet square) as RGBA PNG files. Usage: draw_icon.py SIZE OUT.png"""
import struct
import sys
import zlib


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def in_triangle(px, py, a, b, c):
    def side(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])
    d1, d2, d3 = side((px, py), a, b), side((px, py), b, c), side((px, py), c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def sample(u, v):
    """Colour at unit coordinates (u, v) in [0, 1]: (r, g, b, a) floats."""
    if not rounded_rect(u, v, 0.04, 0.04, 0.96, 0.96, 0.22):
        return (0.0, 0.0, 0.0, 0.0)
    t = (u + v) / 2
    bg = (0.23 + 0.30 * t, 0.42 - 0.12 * t, 0.95 - 0.05 * t)
    bubble = rounded_rect(u, v, 0.20, 0.24, 0.80, 0.66, 0.12) or in_triangle(
        u, v, (0.32, 0.62), (0.46, 0.64), (0.28, 0.80))
    if bubble:
        line1 = rounded_rect(u, v, 0.30, 0.36, 0.70, 0.42, 0.03)
        line2 = rounded_rect(u, v, 0.30, 0.49, 0.58, 0.55, 0.03)
        if line1 or line2:
            return (*bg, 1.0)
        return (1.0, 1.0, 1.0, 1.0)
    return (*bg, 1.0)


def draw(size, ss=3, sample_at=None):
    """RGBA rows (with PNG filter bytes) of `sample_at` (default: the icon) at `ss` x `ss` samples a pixel."""
    sample_at = sample_at or sample
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter type none
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample_at((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size)
                    acc[0] += r * a; acc[1] += g * a; acc[2] += b * a; acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [min(255, round(255 * c / acc[3])) for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(255 * alpha)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    size = int(sys.argv[1])
    with open(sys.argv[2], "wb") as f:
        f.write(png(size, draw(size)))
