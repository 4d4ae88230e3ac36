#!/usr/bin/env python3
"""Draws the Pindrel application icon and logo (original artwork) with the standard library only.

The mark: a white map pin on a rounded orange square, the pin's eye cut through to the orange.
Writes app/icons/ (PNG sizes, icon.ico, icon.icns) and src/logo.png. Run from the repository root.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

ACCENT_TOP = (255, 122, 51)
ACCENT_BOTTOM = (255, 84, 0)
WHITE = (255, 255, 255)


def sd_round_box(px, py, half, radius):
    qx, qy = abs(px) - half + radius, abs(py) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def sd_pin(px, py):
    # A circle of radius r centred at (0, cy) merged with a triangle whose tip points down.
    r, cy, tip = 0.26, -0.08, 0.42
    head = math.hypot(px, py - cy) - r
    # Tangent lines from the tip to the circle bound the cone.
    d = tip - cy
    half_angle = math.asin(r / d)
    ax, ay = math.sin(half_angle), math.cos(half_angle)
    vx, vy = abs(px), tip - py
    cone = vx * ay - vy * ax  # distance to the cone's side (negative inside)
    along = vx * ax + vy * ay
    cone_len = math.sqrt(d * d - r * r)
    if vy < 0:
        cone = max(cone, math.hypot(vx, vy))
    elif along > cone_len:
        cone = max(cone, 0.0) if cone < 0 else cone
    body = min(head, max(cone, -(along - 0.0)))
    eye = math.hypot(px, py - cy) - 0.105
    return max(body, -eye)


def pixel(x, y, size, samples):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(samples):
        for sx in range(samples):
            u = (x + (sx + 0.5) / samples) / size * 2 - 1
            v = (y + (sy + 0.5) / samples) / size * 2 - 1
            if sd_round_box(u, v, 0.94, 0.36) > 0:
                continue
            t = (v + 1) / 2
            colour = [ACCENT_TOP[i] * (1 - t) + ACCENT_BOTTOM[i] * t for i in range(3)]
            if sd_pin(u / 1.35, (v + 0.02) / 1.35) < 0:
                colour = list(WHITE)
            for i in range(3):
                acc[i] += colour[i]
            acc[3] += 1
    n = samples * samples
    if acc[3] == 0:
        return (0, 0, 0, 0)
    return tuple(round(acc[i] / acc[3]) for i in range(3)) + (round(255 * acc[3] / n),)


def png(size):
    samples = 4 if size <= 64 else 3
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            row.extend(pixel(x, y, size, samples))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    icons = root / "app" / "icons"
    icons.mkdir(parents=True, exist_ok=True)
    images = {size: png(size) for size in (16, 24, 32, 48, 64, 128, 192, 256, 512)}
    for size in (16, 24, 32, 48, 64, 128, 256):
        (icons / f"{size}x{size}.png").write_bytes(images[size])
    (icons / "128x128@2x.png").write_bytes(images[256])
    (icons / "icon.ico").write_bytes(ico([(s, images[s]) for s in (16, 24, 32, 48, 64, 256)]))
    (icons / "icon.icns").write_bytes(icns([(b"icp4", images[16]), (b"icp5", images[32]),
                                             (b"icp6", images[64]), (b"ic07", images[128]),
                                             (b"ic08", images[256]), (b"ic09", images[512])]))
    (root / "src" / "logo.png").write_bytes(images[192])


if __name__ == "__main__":
    main()
