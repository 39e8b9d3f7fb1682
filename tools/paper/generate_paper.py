#!/usr/bin/env python3
"""Draws the pictures of the paper look into chartview/paper/.

parchment_background.png: a warm sheet with soft, slow changes of tone, a
slightly darker rim and a few faint fibres (deterministic: the same bytes on
every run). chevron-down.svg / chevron-up.svg: the arrows of combo and spin
boxes. Run from the repository root: tools/paper/generate_paper.py
"""
import math
import random
import struct
import zlib
from pathlib import Path

WIDTH, HEIGHT = 480, 320
BASE = (0xF7, 0xEB, 0xD1)
OUT = Path("chartview/paper")


def smooth_noise(rng, cells_x, cells_y):
    grid = [[rng.uniform(-1.0, 1.0) for _ in range(cells_x + 2)] for _ in range(cells_y + 2)]

    def at(x, y):
        gx, gy = x / WIDTH * cells_x, y / HEIGHT * cells_y
        ix, iy = int(gx), int(gy)
        fx, fy = gx - ix, gy - iy
        fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
        top = grid[iy][ix] * (1 - fx) + grid[iy][ix + 1] * fx
        bottom = grid[iy + 1][ix] * (1 - fx) + grid[iy + 1][ix + 1] * fx
        return top * (1 - fy) + bottom * fy

    return at


def fibres(rng, count):
    lines = []
    for _ in range(count):
        x, y = rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT)
        angle = rng.uniform(-0.5, 0.5)
        length = rng.uniform(20, 70)
        lines.append((x, y, math.cos(angle), math.sin(angle), length))
    return lines


def parchment():
    rng = random.Random(20240210)
    broad = smooth_noise(rng, 4, 3)
    fine = smooth_noise(rng, 16, 11)
    shade = [[0.0] * WIDTH for _ in range(HEIGHT)]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            dx, dy = (x - WIDTH / 2) / (WIDTH / 2), (y - HEIGHT / 2) / (HEIGHT / 2)
            rim = max(0.0, math.hypot(dx, dy) - 0.55) * 10.0
            shade[y][x] = broad(x, y) * 5.0 + fine(x, y) * 2.0 - rim
    for x0, y0, cx, cy, length in fibres(rng, 40):
        for step in range(int(length)):
            x, y = int(x0 + cx * step), int(y0 + cy * step)
            if 0 <= x < WIDTH and 0 <= y < HEIGHT:
                shade[y][x] -= 2.5
    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)
        for x in range(WIDTH):
            s = shade[y][x]
            # Darker spots turn brown: blue falls fastest.
            rows.extend(max(0, min(255, round(c + s * w))) for c, w in zip(BASE, (1.0, 1.1, 1.4)))
    return rows


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


CHEVRON = """<svg xmlns="http://www.w3.org/2000/svg" width="12" height="8" viewBox="0 0 12 8">
<path d="{path}" fill="none" stroke="#6b3f20" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
"""


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "parchment_background.png").write_bytes(png(parchment()))
    (OUT / "chevron-down.svg").write_text(CHEVRON.format(path="M1.5 2 L6 6.2 L10.5 2"))
    (OUT / "chevron-up.svg").write_text(CHEVRON.format(path="M1.5 6 L6 1.8 L10.5 6"))


if __name__ == "__main__":
    main()
