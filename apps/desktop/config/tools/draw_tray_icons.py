#!/usr/bin/env python3
"""Draws the two 44 x 44 tray images: the speech bubble of kivo's icon on its own, black on a
transparent ground (monochrome) and in the icon's colours (brand). The two text lines are cut
out of the bubble, so the figure reads on any panel.
Usage: draw_tray_icons.py MONOCHROME.png BRAND.png"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_icon import draw, in_triangle, png, rounded_rect  # noqa: E402

SIZE = 44


def figure(u, v):
    """0 outside the figure, 1 on the bubble, 2 on a text line cut out of it."""
    bubble = rounded_rect(u, v, 0.06, 0.12, 0.94, 0.72, 0.16) or in_triangle(
        u, v, (0.22, 0.66), (0.44, 0.70), (0.16, 0.92))
    if not bubble:
        return 0
    if rounded_rect(u, v, 0.22, 0.28, 0.78, 0.37, 0.04) or rounded_rect(u, v, 0.22, 0.48, 0.62, 0.57, 0.04):
        return 2
    return 1


def monochrome(u, v):
    return (0.0, 0.0, 0.0, 1.0) if figure(u, v) == 1 else (0.0, 0.0, 0.0, 0.0)


def brand(u, v):
    kind = figure(u, v)
    if kind == 0:
        return (0.0, 0.0, 0.0, 0.0)
    if kind == 2:
        return (1.0, 1.0, 1.0, 1.0)
    t = (u + v) / 2
    return (0.23 + 0.30 * t, 0.42 - 0.12 * t, 0.95 - 0.05 * t, 1.0)


if __name__ == "__main__":
    for path, sample in ((sys.argv[1], monochrome), (sys.argv[2], brand)):
        with open(path, "wb") as f:
            f.write(png(SIZE, draw(SIZE, 4, sample)))
