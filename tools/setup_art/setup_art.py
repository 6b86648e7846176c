#!/usr/bin/python3
"""Draws setup's artwork without any imaging library.

  setup_art.py pictures DIR   the wizard pictures of the installation medium:
                              default.bmp and startmenu.bmp (8 bits per pixel
                              with a 256-colour table), directory.bmp (24 bits)
  setup_art.py icons DIR      the program and tree icons (16 and 32 pixels,
                              32-bit with alpha)
"""
import os
import struct
import sys

PICTURE_W, PICTURE_H = 120, 232


def bmp_file(width, height, bits, palette, rows):
    """rows: bottom-up list of bytes objects (one per row, unpadded)."""
    stride = ((width * bits + 31) // 32) * 4
    pixels = b"".join(r + b"\0" * (stride - len(r)) for r in rows)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835,
                       len(palette), 0)
    return header + info + table + pixels


def in_envelope(x, y, cx, cy, w, h):
    """Envelope outline and flap, centred at cx, cy: 0 outside, 1 paper, 2 line."""
    left, top = cx - w // 2, cy - h // 2
    if not (left <= x < left + w and top <= y < top + h):
        return 0
    if x in (left, left + w - 1) or y in (top, top + h - 1):
        return 2
    # The flap: two lines from the top corners to the centre.
    dx = x - left
    rel = (y - top) * (w / 2) / (h * 0.6)
    if abs(dx - rel) < 1.0 or abs((w - 1 - dx) - rel) < 1.0:
        if y - top < h * 0.6:
            return 2
    return 1


def picture_8bit(kind):
    # 224 gradient entries (night blue to sky), then greys and white.
    palette = []
    for i in range(224):
        t = i / 223
        palette.append((int(10 + 60 * t), int(20 + 140 * t), int(90 + 165 * t)))
    for i in range(32):
        v = 128 + i * 4 if i < 31 else 255
        palette.append((v, v, v))
    rows = []
    for row in range(PICTURE_H):
        y = PICTURE_H - 1 - row  # top-down coordinate
        line = bytearray()
        for x in range(PICTURE_W):
            index = min(223, (y * 223) // (PICTURE_H - 1))
            if kind == "default":
                mark = in_envelope(x, y, PICTURE_W // 2, PICTURE_H // 2, 80, 52)
            else:  # startmenu: a stack of three bars, like menu entries
                mark = 0
                for k in range(3):
                    top = 70 + k * 34
                    if 20 <= x < 100 and top <= y < top + 22:
                        mark = 2 if (x in (20, 99) or y in (top, top + 21)) else 1
            if mark == 1:
                index = 255
            elif mark == 2:
                index = 230
            line.append(index)
        rows.append(bytes(line))
    return bmp_file(PICTURE_W, PICTURE_H, 8, palette, rows)


def picture_24bit():
    rows = []
    for row in range(PICTURE_H):
        y = PICTURE_H - 1 - row
        line = bytearray()
        for x in range(PICTURE_W):
            t = y / (PICTURE_H - 1)
            r, g, b = int(20 + 40 * t), int(40 + 120 * t), int(120 + 120 * t)
            # A folder: tab and body.
            if 24 <= x < 56 and 86 <= y < 96 or 24 <= x < 96 and 96 <= y < 150:
                edge = x in (24, 95) or y in (149,) or (y == 96 and x >= 56) or (y == 86 and x < 56)
                r, g, b = (120, 90, 10) if edge else (250, 210, 90)
            line += bytes((b, g, r))
        rows.append(bytes(line))
    return bmp_file(PICTURE_W, PICTURE_H, 24, [], rows)


def icon_pixels(kind, n):
    """Top-down rows of (r, g, b, a)."""
    s = n / 16.0
    out = []
    for y in range(n):
        line = []
        for x in range(n):
            u, v = x / s, y / s
            c = None
            if kind in ("folder_closed", "folder_open"):
                if 1 <= u < 7 and 3 <= v < 5:
                    c = (200, 150, 30)
                elif 1 <= u < 15 and 5 <= v < 14:
                    c = (250, 205, 80) if kind == "folder_closed" else (220, 170, 50)
                    if kind == "folder_open" and v >= 8 and u >= 2 + (v - 8) * 0.3:
                        c = (255, 225, 120)
                    if u < 1.7 or u >= 14.3 or v >= 13.3:
                        c = (150, 110, 20)
            elif kind == "drive":
                if 1 <= u < 15 and 5 <= v < 12:
                    c = (190, 190, 195)
                    if u < 1.7 or u >= 14.3 or v < 5.7 or v >= 11.3:
                        c = (90, 90, 100)
                    elif 11 <= u < 13 and 8 <= v < 9.5:
                        c = (40, 200, 60)
            elif kind in ("setupd", "welcome", "uninstall"):
                bg = {"setupd": (30, 70, 200), "welcome": (20, 120, 60), "uninstall": (170, 40, 40)}[kind]
                if 1 <= u < 15 and 1 <= v < 15:
                    c = bg
                    if 3 <= u < 13 and 5 <= v < 12:
                        c = (250, 250, 250)
                        du = u - 3
                        if abs(du * 0.6 - (v - 5)) < 0.6 or abs((10 - du) * 0.6 - (v - 5)) < 0.6:
                            c = (80, 80, 80)
            line.append(c + (255,) if c else (0, 0, 0, 0))
        out.append(line)
    return out


def ico_file(kind):
    images = []
    for n in (16, 32):
        rows = icon_pixels(kind, n)
        xor = b"".join(bytes((b, g, r, a)) for line in reversed(rows) for (r, g, b, a) in line)
        mask_stride = ((n + 31) // 32) * 4
        mask = bytearray()
        for line in reversed(rows):
            bits = bytearray(mask_stride)
            for x, (_, _, _, a) in enumerate(line):
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        info = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append((n, info + xor + bytes(mask)))
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for n, blob in images:
        entries += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("pictures", "icons"):
        sys.exit(__doc__)
    target = sys.argv[2]
    os.makedirs(target, exist_ok=True)
    if sys.argv[1] == "pictures":
        files = {"default.bmp": picture_8bit("default"), "startmenu.bmp": picture_8bit("startmenu"),
                 "directory.bmp": picture_24bit()}
    else:
        files = {k + ".ico": ico_file(k) for k in
                 ("setupd", "folder_closed", "folder_open", "drive", "welcome", "uninstall")}
    for name, data in files.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
