#!/usr/bin/env python3
"""Generate the boot manager's menu assets carried in velmo.

Writes, below assets/menu/ of the repository (or the folder given as the
first argument):

  logo.bmp            420 x 420, 32-bit BGRA, BITMAPV5 header, top-down
  icons/macos.bmp     256 x 256, same form
  icons/hyperos.bmp   256 x 256, same form
  icons/ipados.bmp    256 x 256, same form
  font-semibold.bin   bitmap font for the boot manager ("QZFONT01")
  font-regular.bin    bitmap font of the same form

The boot manager reads these files by size and form, so every size is
asserted. Only the Python 3 standard library is used; the output is
deterministic, so running the script again gives the same bytes.

Font file layout (all integers little-endian):

  offset  size  field
  0       8     magic "QZFONT01"
  8       2     format version, 1
  10      2     weight class (400 regular, 600 semibold)
  12      2     strike count S
  14      2     glyph count G (the same glyph set in every strike)
  16      4     total file length in bytes
  20      4     CRC-32 of every byte from offset 64 to the end
  24      8     reserved, zero
  32      32    family name, UTF-8, NUL padded
  64      16*S  strike table, one entry per strike, smallest first:
                  u16 pixel height of a line (ascent + descent)
                  u16 ascent in pixels (baseline from the top of a line)
                  u16 descent in pixels
                  u16 reserved, zero
                  u32 file offset of the strike's glyph table
                  u32 file offset of the strike's bitmap block
  ...     20*G  per strike, the glyph table sorted by code point:
                  u32 Unicode code point
                  u32 offset of the bitmap inside the strike's bitmap block
                  u16 bitmap width, u16 bitmap height (pixels)
                  i16 bearing x (pen origin to the bitmap's left edge)
                  i16 bearing y (baseline up to the bitmap's top edge)
                  u16 advance in pixels
                  u16 reserved, zero
  ...           per strike, the bitmap block: each glyph's coverage,
                one byte a pixel (0 empty .. 255 full), rows top down
  ...           zero bytes up to the total file length (room for later
                strikes; readers ignore it)

Glyphs come from a 5 x 7 pixel design (ASCII) with composed Vietnamese
marks, scaled to each strike with exact area coverage.
"""

import binascii
import os
import struct
import sys
import unicodedata

LOGO_SIZE = 420
ICON_SIZE = 256
LOGO_BYTES = 705_738
ICON_BYTES = 262_282
FONT_SEMIBOLD_BYTES = 1_070_925
FONT_REGULAR_BYTES = 472_361

# ---------------------------------------------------------------------------
# BMP writer

BMP_FILE_HEADER = 14
BMP_V5_HEADER = 124


def bmp_bytes(width, height, pixels):
    """pixels: list of rows top down, each a list of (r, g, b, a) 0..255."""
    image_size = width * height * 4
    offset = BMP_FILE_HEADER + BMP_V5_HEADER
    out = bytearray()
    out += struct.pack("<2sIHHI", b"BM", offset + image_size, 0, 0, offset)
    out += struct.pack(
        "<IiiHHIIiiII",
        BMP_V5_HEADER,
        width,
        -height,  # negative: rows are stored top down
        1,  # planes
        32,  # bits per pixel
        3,  # BI_BITFIELDS
        image_size,
        2835,  # 72 dpi
        2835,
        0,
        0,
    )
    out += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    out += struct.pack("<I", 0x73524742)  # LCS_sRGB
    out += bytes(36)  # CIEXYZTRIPLE endpoints, unused with sRGB
    out += struct.pack("<III", 0, 0, 0)  # gamma, unused with sRGB
    out += struct.pack("<IIII", 4, 0, 0, 0)  # LCS_GM_IMAGES, no profile
    assert len(out) == offset
    for row in pixels:
        assert len(row) == width
        for r, g, b, a in row:
            out += bytes((b, g, r, a))
    assert len(out) == offset + image_size
    return bytes(out)


# ---------------------------------------------------------------------------
# Shape drawing with signed distances (negative inside), one sample a pixel;
# coverage = clamp(0.5 - d) gives a one-pixel soft edge.


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def sd_round_box(x, y, cx, cy, hw, hh, r):
    qx = abs(x - cx) - (hw - r)
    qy = abs(y - cy) - (hh - r)
    ox = max(qx, 0.0)
    oy = max(qy, 0.0)
    return (ox * ox + oy * oy) ** 0.5 + min(max(qx, qy), 0.0) - r


def sd_circle(x, y, cx, cy, r):
    return ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5 - r


def sd_capsule(x, y, ax, ay, bx, by, r):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    h = clamp01((px * dx + py * dy) / (dx * dx + dy * dy))
    return ((px - dx * h) ** 2 + (py - dy * h) ** 2) ** 0.5 - r


def outline(d, half_thickness):
    return abs(d) - half_thickness


def hex_rgb(text):
    v = int(text.lstrip("#"), 16)
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255)


def vertical_gradient(top, bottom, y0, y1):
    t_rgb, b_rgb = hex_rgb(top), hex_rgb(bottom)

    def colour(x, y):
        t = clamp01((y - y0) / (y1 - y0))
        return tuple(t_rgb[i] + (b_rgb[i] - t_rgb[i]) * t for i in range(3))

    return colour


def solid(text):
    rgb = hex_rgb(text)
    return lambda x, y: rgb


def render(size, layers):
    """layers: list of (distance function, colour function), bottom first."""
    rows = []
    for py in range(size):
        y = py + 0.5
        row = []
        for px in range(size):
            x = px + 0.5
            r = g = b = a = 0.0
            for dist, colour in layers:
                cov = clamp01(0.5 - dist(x, y))
                if cov <= 0.0:
                    continue
                cr, cg, cb = colour(x, y)
                na = cov + a * (1.0 - cov)
                r = (cr * cov + r * a * (1.0 - cov)) / na
                g = (cg * cov + g * a * (1.0 - cov)) / na
                b = (cb * cov + b * a * (1.0 - cov)) / na
                a = na
            row.append((round(r), round(g), round(b), round(a * 255)))
        rows.append(row)
    return rows


def union(*dists):
    return lambda x, y: min(d(x, y) for d in dists)


def icon_plate(size, top, bottom):
    m = size * 0.04
    half = size / 2 - m
    return (
        lambda x, y: sd_round_box(x, y, size / 2, size / 2, half, half, size * 0.22),
        vertical_gradient(top, bottom, m, size - m),
    )


def draw_logo():
    s = LOGO_SIZE
    c = s / 2
    plate = (
        lambda x, y: sd_round_box(x, y, c, c, 190, 190, 92),
        vertical_gradient("#9C7BFF", "#6236E8", 20, 400),
    )
    # A chevron "V" with a small dot above its opening.
    chevron = union(
        lambda x, y: sd_capsule(x, y, 128, 132, 210, 300, 22),
        lambda x, y: sd_capsule(x, y, 292, 132, 210, 300, 22),
    )
    dot = lambda x, y: sd_circle(x, y, c, 128, 20)
    return render(s, [plate, (chevron, solid("#FFFFFF")), (dot, solid("#FFFFFF"))])


def draw_macos():
    s = ICON_SIZE
    screen = lambda x, y: outline(sd_round_box(x, y, 128, 112, 70, 46, 10), 6)
    base = lambda x, y: sd_round_box(x, y, 128, 172, 92, 8, 6)
    return render(
        s,
        [icon_plate(s, "#4A4A4E", "#1C1C1E"), (union(screen, base), solid("#FFFFFF"))],
    )


def draw_hyperos():
    s = ICON_SIZE
    ring = lambda x, y: outline(sd_circle(x, y, 128, 128, 70), 7)
    letter = union(
        lambda x, y: sd_capsule(x, y, 104, 100, 104, 156, 8),
        lambda x, y: sd_capsule(x, y, 152, 100, 152, 156, 8),
        lambda x, y: sd_capsule(x, y, 104, 128, 152, 128, 7),
    )
    return render(
        s,
        [icon_plate(s, "#FFA31A", "#FF6A00"), (union(ring, letter), solid("#FFFFFF"))],
    )


def draw_ipados():
    s = ICON_SIZE
    body = lambda x, y: outline(sd_round_box(x, y, 128, 128, 58, 78, 14), 5)
    camera = lambda x, y: sd_circle(x, y, 128, 62, 4)
    return render(
        s,
        [icon_plate(s, "#3D9BFF", "#0060DF"), (union(body, camera), solid("#FFFFFF"))],
    )


# ---------------------------------------------------------------------------
# Font design: 5 x 7 glyphs, one value a column, bit 0 the top row; bits 7
# and 8 are the two rows below the baseline, used by descenders.

FONT_5X7 = {
    " ": "00 00 00 00 00", "!": "00 00 5F 00 00", '"': "00 07 00 07 00",
    "#": "14 7F 14 7F 14", "$": "24 2A 7F 2A 12", "%": "23 13 08 64 62",
    "&": "36 49 55 22 50", "'": "00 05 03 00 00", "(": "00 1C 22 41 00",
    ")": "00 41 22 1C 00", "*": "08 2A 1C 2A 08", "+": "08 08 3E 08 08",
    ",": "00 50 30 00 00", "-": "08 08 08 08 08", ".": "00 60 60 00 00",
    "/": "20 10 08 04 02", "0": "3E 51 49 45 3E", "1": "00 42 7F 40 00",
    "2": "42 61 51 49 46", "3": "21 41 45 4B 31", "4": "18 14 12 7F 10",
    "5": "27 45 45 45 39", "6": "3C 4A 49 49 30", "7": "01 71 09 05 03",
    "8": "36 49 49 49 36", "9": "06 49 49 29 1E", ":": "00 36 36 00 00",
    ";": "00 56 36 00 00", "<": "08 14 22 41 00", "=": "14 14 14 14 14",
    ">": "00 41 22 14 08", "?": "02 01 51 09 06", "@": "32 49 79 41 3E",
    "A": "7E 11 11 11 7E", "B": "7F 49 49 49 36", "C": "3E 41 41 41 22",
    "D": "7F 41 41 22 1C", "E": "7F 49 49 49 41", "F": "7F 09 09 01 01",
    "G": "3E 41 41 51 32", "H": "7F 08 08 08 7F", "I": "00 41 7F 41 00",
    "J": "20 40 41 3F 01", "K": "7F 08 14 22 41", "L": "7F 40 40 40 40",
    "M": "7F 02 04 02 7F", "N": "7F 04 08 10 7F", "O": "3E 41 41 41 3E",
    "P": "7F 09 09 09 06", "Q": "3E 41 51 21 5E", "R": "7F 09 19 29 46",
    "S": "46 49 49 49 31", "T": "01 01 7F 01 01", "U": "3F 40 40 40 3F",
    "V": "1F 20 40 20 1F", "W": "7F 20 18 20 7F", "X": "63 14 08 14 63",
    "Y": "03 04 78 04 03", "Z": "61 51 49 45 43", "[": "00 7F 41 41 00",
    "\\": "02 04 08 10 20", "]": "00 41 41 7F 00", "^": "04 02 01 02 04",
    "_": "40 40 40 40 40", "`": "00 01 02 04 00", "a": "20 54 54 54 78",
    "b": "7F 48 44 44 38", "c": "38 44 44 44 20", "d": "38 44 44 48 7F",
    "e": "38 54 54 54 18", "f": "08 7E 09 01 02", "g": "38 144 144 144 FC",
    "h": "7F 08 04 04 78", "i": "00 44 7D 40 00", "j": "80 100 100 104 FD",
    "k": "7F 10 28 44 00", "l": "00 41 7F 40 00", "m": "7C 04 18 04 78",
    "n": "7C 08 04 04 78", "o": "38 44 44 44 38", "p": "1FC 44 44 44 38",
    "q": "38 44 44 44 1FC", "r": "7C 08 04 04 08", "s": "48 54 54 54 20",
    "t": "04 3F 44 40 20", "u": "3C 40 40 20 7C", "v": "1C 20 40 20 1C",
    "w": "3C 40 30 40 3C", "x": "44 28 10 28 44", "y": "3C 140 140 140 FC",
    "z": "44 64 54 4C 44", "{": "00 08 36 41 00", "|": "00 00 7F 00 00",
    "}": "00 41 36 08 00", "~": "08 04 08 10 08",
}

# Combining marks as rows of a 5-column pattern ("#" on). Marks above are
# stacked upward from one row over the letter; marks below sit two rows
# under the baseline.
MARKS_ABOVE = {
    "\u0300": [".#...", "..#.."],  # grave
    "\u0301": ["...#.", "..#.."],  # acute
    "\u0303": [".##.#", "#..#."],  # tilde
    "\u0309": [".##..", "...#.", "..#.."],  # hook above
    "\u0302": ["..#..", ".#.#."],  # circumflex
    "\u0306": [".#.#.", "..#.."],  # breve
}
MARK_DOT_BELOW = "\u0323"
MARK_HORN = "\u031B"

# Design grid: rows 0-4 hold marks, rows 5-11 the 5 x 7 letter (baseline at
# the bottom of row 11), rows 12-14 descenders and marks below.
GRID_ROWS = 15
GLYPH_TOP = 5
BASELINE_ROW = 12


def letter_cells(ch):
    cols = [int(v, 16) for v in FONT_5X7[ch].split()]
    cells = set()
    for cx, bits in enumerate(cols):
        for ry in range(9):
            if bits >> ry & 1:
                cells.add((cx, GLYPH_TOP + ry))
    return cells


def design_glyph(ch):
    """The glyph as (set of on cells, width in cells) or None if not covered."""
    if ch in FONT_5X7:
        return letter_cells(ch), 5
    if ch in ("\u0110", "\u0111"):  # Đ đ: a stroke across the stem
        if ch == "\u0110":
            cells = {(x + 1, y) for x, y in letter_cells("D")}
            cells |= {(0, GLYPH_TOP + 3), (1, GLYPH_TOP + 3), (2, GLYPH_TOP + 3)}
        else:
            cells = letter_cells("d")
            cells |= {(3, GLYPH_TOP + 1), (5, GLYPH_TOP + 1)}
        return cells, 6
    nfd = unicodedata.normalize("NFD", ch)
    base, marks = nfd[0], nfd[1:]
    if len(nfd) < 2 or base not in FONT_5X7 or not base.isalpha():
        return None
    known = set(MARKS_ABOVE) | {MARK_DOT_BELOW, MARK_HORN}
    if any(m not in known for m in marks):
        return None
    cells = letter_cells(base)
    width = 5
    if base in "ij" and any(m in MARKS_ABOVE for m in marks):
        cells.discard((2 if base == "i" else 4, GLYPH_TOP))  # dotless
    top = min(y for _, y in cells)
    if MARK_HORN in marks:
        cells |= {(5, top - 1), (5, top), (4, top)}
        width = 6
    bottom = top - 2  # lowest row a mark above may use
    for m in marks:
        if m in MARKS_ABOVE:
            pattern = MARKS_ABOVE[m]
            first = bottom - len(pattern) + 1
            for ry, line in enumerate(pattern):
                for cx, on in enumerate(line):
                    if on == "#":
                        cells.add((cx, first + ry))
            bottom = first - 1
        elif m == MARK_DOT_BELOW:
            # below a descender the dot goes one row lower
            low = any(y >= BASELINE_ROW for _, y in cells)
            cells.add((2, BASELINE_ROW + 2 if low else BASELINE_ROW + 1))
    if min(y for _, y in cells) < 0:
        return None
    return cells, width


def glyph_set():
    chars = [chr(c) for c in range(0x20, 0x7F)]
    for cp in list(range(0xC0, 0x1B1)) + list(range(0x1EA0, 0x1EFA)):
        if design_glyph(chr(cp)) is not None and chr(cp) not in chars:
            chars.append(chr(cp))
    return sorted(chars, key=ord)


def rasterize(cells, width, pixel_height, bold):
    """Coverage bitmap of one glyph: (rows, bitmap width, advance)."""
    cell = pixel_height / GRID_ROWS
    # Work on a half-cell grid; the semibold face widens every stroke by
    # half a cell to the right.
    sub = set()
    for x, y in cells:
        for dx in (0, 1):
            for dy in (0, 1):
                sub.add((2 * x + dx, 2 * y + dy))
    if bold:
        sub |= {(x + 1, y) for x, y in sub}
    h = cell / 2
    extra = 0.5 if bold else 0.0
    bmp_w = int((width + extra) * cell) + 2
    acc = [[0.0] * bmp_w for _ in range(pixel_height)]
    for sx, sy in sub:
        x0, x1 = sx * h, (sx + 1) * h
        y0, y1 = sy * h, (sy + 1) * h
        for py in range(int(y0), min(int(y1) + 1, pixel_height)):
            wy = min(y1, py + 1) - max(y0, py)
            if wy <= 0:
                continue
            for px in range(int(x0), min(int(x1) + 1, bmp_w)):
                wx = min(x1, px + 1) - max(x0, px)
                if wx > 0:
                    acc[py][px] += wx * wy
    rows = [[min(255, round(v * 255)) for v in row] for row in acc]
    advance = round((width + 1 + extra) * cell)
    return rows, bmp_w, advance


def trim(rows, width):
    """Tight box of the non-empty pixels: (left, top, w, h, bytes)."""
    ys = [y for y, row in enumerate(rows) if any(row)]
    if not ys:
        return 0, 0, 0, 0, b""
    xs = [x for x in range(width) if any(row[x] for row in rows)]
    left, right, top, bottom = xs[0], xs[-1] + 1, ys[0], ys[-1] + 1
    data = bytearray()
    for row in rows[top:bottom]:
        data += bytes(row[left:right])
    return left, top, right - left, bottom - top, bytes(data)


def font_bytes(family, weight, strikes, total):
    bold = weight >= 600
    chars = glyph_set()
    designs = {c: design_glyph(c) for c in chars}
    head = 64 + 16 * len(strikes)
    strike_entries = []
    body = bytearray()
    for px in strikes:
        ascent = round(BASELINE_ROW * px / GRID_ROWS)
        table = bytearray()
        bitmaps = bytearray()
        for c in chars:
            cells, width = designs[c]
            rows, bw, advance = rasterize(cells, width, px, bold)
            left, top, w, hgt, data = trim(rows, bw)
            table += struct.pack(
                "<IIHHhhHH", ord(c), len(bitmaps), w, hgt, left, ascent - top, advance, 0
            )
            bitmaps += data
        table_off = head + len(body)
        body += table
        bitmap_off = head + len(body)
        body += bitmaps
        strike_entries.append(struct.pack("<HHHHII", px, ascent, px - ascent, 0, table_off, bitmap_off))
    natural = head + len(body)
    assert natural <= total, f"{family} {weight}: {natural} bytes exceed {total}"
    body += bytes(total - natural)
    tail = b"".join(strike_entries) + bytes(body)
    name = family.encode("utf-8")
    assert len(name) < 32
    header = struct.pack(
        "<8sHHHHII8s32s",
        b"QZFONT01",
        1,
        weight,
        len(strikes),
        len(chars),
        total,
        binascii.crc32(tail),
        bytes(8),
        name.ljust(32, b"\0"),
    )
    assert len(header) == 64
    out = header + tail
    assert len(out) == total
    return out, natural


# Strike sizes chosen so that each face fills most of its fixed file size.
SEMIBOLD_STRIKES = (20, 24, 28, 32, 40, 44, 48, 64, 72)
REGULAR_STRIKES = (14, 16, 18, 20, 22, 24, 28, 32, 40, 48)


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo, "assets", "menu")
    os.makedirs(os.path.join(out_dir, "icons"), exist_ok=True)

    files = [
        ("logo.bmp", bmp_bytes(LOGO_SIZE, LOGO_SIZE, draw_logo()), LOGO_BYTES),
        ("icons/macos.bmp", bmp_bytes(ICON_SIZE, ICON_SIZE, draw_macos()), ICON_BYTES),
        ("icons/hyperos.bmp", bmp_bytes(ICON_SIZE, ICON_SIZE, draw_hyperos()), ICON_BYTES),
        ("icons/ipados.bmp", bmp_bytes(ICON_SIZE, ICON_SIZE, draw_ipados()), ICON_BYTES),
    ]
    semibold, sb_used = font_bytes("Velmo Sans", 600, SEMIBOLD_STRIKES, FONT_SEMIBOLD_BYTES)
    regular, rg_used = font_bytes("Velmo Sans", 400, REGULAR_STRIKES, FONT_REGULAR_BYTES)
    files.append(("font-semibold.bin", semibold, FONT_SEMIBOLD_BYTES))
    files.append(("font-regular.bin", regular, FONT_REGULAR_BYTES))

    for name, data, size in files:
        assert len(data) == size, f"{name}: {len(data)} bytes, want {size}"
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")
    print(f"font-semibold.bin: {sb_used} bytes of glyph data, rest reserved")
    print(f"font-regular.bin: {rg_used} bytes of glyph data, rest reserved")


if __name__ == "__main__":
    main()
