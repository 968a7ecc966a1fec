#!/usr/bin/env python3
"""Writes window/window_icon.inc: the program's icon (share/icons) at 16, 32
and 48 pixels as _NET_WM_ICON wants it (width, height, then ARGB rows).
Needs rsvg-convert; run it again after the SVG changes."""
import os
import struct
import subprocess
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SVG = os.path.join(ROOT, "share/icons/hicolor/scalable/apps/dozetrack.svg")
OUT = os.path.join(ROOT, "window/window_icon.inc")
SIZES = (16, 32, 48)


def rgba_rows(png):
    """The rows of an 8-bit RGBA, non-interlaced PNG, unfiltered."""
    at, width, height, data = 8, 0, 0, b""
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 6 and interlace == 0, "want 8-bit RGBA"
        elif kind == b"IDAT":
            data += body
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(data), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, up_left = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def main():
    words = []
    for size in SIZES:
        png = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), SVG],
                             check=True, capture_output=True).stdout
        width, height, rows = rgba_rows(png)
        words += [width, height]
        for row in rows:
            for x in range(width):
                r, g, b, a = row[4 * x:4 * x + 4]
                words.append((a << 24) | (r << 16) | (g << 8) | b)
    with open(OUT, "w") as out:
        out.write("// Written by scripts/window_icon.py from share/icons/hicolor/scalable/apps/dozetrack.svg:\n")
        out.write("// the icon at %s pixels, each as width, height and ARGB rows.\n" % ", ".join(map(str, SIZES)))
        for i in range(0, len(words), 8):
            out.write(" ".join("0x%08x," % w for w in words[i:i + 8]) + "\n")


if __name__ == "__main__":
    main()
