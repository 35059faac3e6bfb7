#!/usr/bin/env python3
"""Draws the placeholder artwork of the asset store and the icons.

We have no product artwork, so this writes deterministic stand-ins with the
formats and sizes the store and the packaging expect: RGBA PNG themes, logo
and leaf, 8-bit palette PNG avatars, an SVG picture, the association file and
the two empty .gitkeep files, plus the icons. The same inputs always give the
same bytes, so the output is committed and rerunning it changes nothing.

Usage: tools/make_placeholder_art.py [CONFIG]   (default src/varnel.conf.json)
"""

import hashlib
import json
import math
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_rgba(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + png_chunk(b"IEND", b""))


def png_palette(width, height, palette, index):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.append(index(x, y))
    header = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
    plte = b"".join(bytes(c) for c in palette)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"PLTE", plte)
            + png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + png_chunk(b"IEND", b""))


class Noise:
    """A small deterministic generator seeded by a name (no global state)."""

    def __init__(self, name):
        self.state = int.from_bytes(hashlib.sha256(name.encode()).digest()[:8], "little") | 1

    def next(self):
        # xorshift64*
        x = self.state
        x ^= (x >> 12) & 0xFFFFFFFFFFFFFFFF
        x ^= (x << 25) & 0xFFFFFFFFFFFFFFFF
        x ^= (x >> 27) & 0xFFFFFFFFFFFFFFFF
        self.state = x
        return ((x * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF) >> 56

    def colour(self):
        return (self.next(), self.next(), self.next())


def rgba_picture(name, size):
    rnd = Noise(name)
    a, b = rnd.colour(), rnd.colour()
    grain = [rnd.next() % 4 for _ in range(4096)]
    cx, cy, r = size * 0.5, size * 0.45, size * 0.3

    def pixel(x, y):
        t = (x + y) / (2 * size)
        g = grain[((x // 10) * 31 + (y // 10) * 17) % 4096]
        base = [int(a[i] * (1 - t) + b[i] * t) for i in range(3)]
        d = math.hypot(x - cx, y - cy)
        if d < r:
            base = [min(255, c + 60) for c in base]
        return (min(255, base[0] + g), min(255, base[1] + g // 2), min(255, base[2] + g // 3),
                255 if d < r * 1.6 else 200)
    return png_rgba(size, size, pixel)


def avatar(name):
    rnd = Noise(name)
    palette = [tuple(min(255, c + i) for c in rnd.colour()) for i in range(256)]
    cells = [rnd.next() for _ in range(64)]

    def index(x, y):
        cell = cells[(x // 32) + 8 * (y // 32)]
        return (cell + ((x * 7) ^ (y * 13)) % 48) & 0xFF
    return png_palette(256, 256, palette, index)


def svg_picture():
    rnd = Noise("Custom.svg")
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="500" height="500" viewBox="0 0 500 500">\n',
             '  <rect width="500" height="500" fill="#0a0a0c"/>\n']
    for i in range(220):
        x, y, r = rnd.next() * 2, rnd.next() * 2, rnd.next() % 40 + 4
        c = "#%02x%02x%02x" % rnd.colour()
        parts.append(f'  <circle cx="{x}" cy="{y}" r="{r}" fill="{c}" opacity="0.{rnd.next() % 9 + 1}"/>\n')
    parts.append("</svg>\n")
    return "".join(parts).encode()


def write(path, data):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def icon_png(size):
    def pixel(x, y):
        inside = (x - size / 2) ** 2 + (y - size / 2) ** 2 < (size * 0.45) ** 2
        return (40 + x * 180 // size, 90, 200 - y * 150 // size, 255) if inside else (0, 0, 0, 0)
    return png_rgba(size, size, pixel)


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    config_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "src", "varnel.conf.json")
    with open(config_path, encoding="utf-8") as f:
        config = json.load(f)

    write("public/varnel-logo.png", rgba_picture("varnel-logo", 500))
    write("public/Leaf.png", rgba_picture("Leaf", 192))
    write("public/Custom.svg", svg_picture())
    for theme in ("Cot", "Line", "Overlord", "Tint"):
        write(f"public/themes/{theme} Theme.png", rgba_picture(theme, 500))
    avatars = {
        "Demons": ["Akaza", "Giyu", "Inosuke", "Kyōjurō", "Nezuko", "Tanjiro", "Zenitsu"],
        "Other IPs": ["Deku", "Goku", "Kaneki", "Light", "Luffy", "Masked", "Pochita", "Senku",
                      "Sung Jinwoo", "Your Name"],
        "Overlord": ["Ainz (Savage)", "Ainz", "Albedo (Sad)", "Albedo (Savage)", "Albedo",
                     "Antilene (Zesshi Zetsumei)", "Antilene", "Cocytus (Savage)", "Cocytus",
                     "Demiurge", "Shalltear (Happy)", "Shalltear"],
        "Varnel Originals": ["Haruto", "Remi", "Sakura", "Seiji", "Shion", "Zombi"],
    }
    for folder, names in avatars.items():
        for name in names:
            write(f"public/profile-avatars/{folder}/{name}.png", avatar(folder + "/" + name))
    write("public/profile-avatars/Demons/.gitkeep", b"")
    write("public/profile-avatars/Other IPs/.gitkeep", b"")

    links = [{
        "relation": ["delegate_permission/common.handle_all_urls"],
        "target": {
            "namespace": "android_app",
            "package_name": config["identifier"],
            "sha256_cert_fingerprints": [config["bundle"]["androidCertificateFingerprint"]],
        },
    }]
    write("public/.well-known/assetlinks.json", (json.dumps(links, indent=2) + "\n").encode())

    sizes = {s: icon_png(s) for s in (16, 24, 32, 48, 64, 128, 256)}
    write("icons/32x32.png", sizes[32])
    write("icons/128x128.png", sizes[128])
    write("icons/128x128@2x.png", sizes[256])
    # The Windows icon group lists its images in this order.
    write("icons/icon.ico", ico([(s, sizes[s]) for s in (32, 16, 24, 48, 64, 256)]))
    write("icons/icon.icns", icns([(b"ic07", sizes[128]), (b"ic08", sizes[256])]))
    for s in (32, 16, 24, 48, 64, 256):
        write(f"icons/windows/{s}x{s}.png", sizes[s])

    raw = bytearray()
    for y in range(32):
        for x in range(32):
            inside = (x - 16) ** 2 + (y - 16) ** 2 < (32 * 0.45) ** 2
            raw.extend((40 + x * 180 // 32, 90, 200 - y * 150 // 32, 255) if inside else (0, 0, 0, 0))
    write("icons/window-icon.rgba", bytes(raw))


if __name__ == "__main__":
    main()
