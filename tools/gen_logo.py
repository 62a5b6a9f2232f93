#!/usr/bin/env python3
"""Generate the window's logo: assets/window/logo.png.

The same mark as the boot menu's logo (tools/gen_menu_assets.py), drawn at
512 x 512 as 8-bit RGBA. The window uses it as its icon and shows it in the
top bar and the connection picture. The file must be exactly LOGO_BYTES
long: the compressed image is followed by one private ancillary chunk
("vlMo", safe to copy, ignored by decoders) that pads it to that size.
Only the Python standard library is used; the output is deterministic.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_menu_assets as m  # noqa: E402

SIZE = 512
LOGO_BYTES = 356_238


def draw():
    s = SIZE
    k = s / m.LOGO_SIZE  # the menu logo's geometry, scaled
    c = s / 2
    plate = (
        lambda x, y: m.sd_round_box(x, y, c, c, 190 * k, 190 * k, 92 * k),
        m.vertical_gradient("#9C7BFF", "#6236E8", 20 * k, 400 * k),
    )
    chevron = m.union(
        lambda x, y: m.sd_capsule(x, y, 128 * k, 132 * k, 210 * k, 300 * k, 22 * k),
        lambda x, y: m.sd_capsule(x, y, 292 * k, 132 * k, 210 * k, 300 * k, 22 * k),
    )
    dot = lambda x, y: m.sd_circle(x, y, c, 128 * k, 20 * k)
    return m.render(s, [plate, (chevron, m.solid("#FFFFFF")), (dot, m.solid("#FFFFFF"))])


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    idat = chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    end = chunk(b"IEND", b"")
    pad = LOGO_BYTES - len(head) - len(idat) - len(end) - 12
    assert pad >= 0, f"compressed logo too large by {-pad} bytes"
    filler = bytes((i * 131 + 7) & 255 for i in range(pad))
    return head + idat + chunk(b"vlMo", filler) + end


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo, "assets", "window", "logo.png")
    data = png_bytes(draw())
    assert len(data) == LOGO_BYTES, len(data)
    with open(out, "wb") as f:
        f.write(data)
    print(f"{out}: {len(data)} bytes")


if __name__ == "__main__":
    main()
