#!/usr/bin/env python3
"""Draw the device photos carried in velmo into assets/photos/.

Each photo is a baseline JPEG of 160 x 212 pixels: a phone or tablet outline
in colours taken from the code name, with the name written on its screen.
Sizes are fixed figures of the photo table (range and total), so every
picture is given a target size and brought to it exactly: JPEG quality and
the amount of grain are searched, and a JPEG comment pads the last bytes.

Shared pictures are written once; photos.txt maps each of the 149 names to
the file that holds its bytes ("<name> <file>", one pair a line, byte order).

Needs Pillow (Debian: python3-pil) and DejaVu Sans Bold (fonts-dejavu-core).
"""

import colorsys
import hashlib
import io
import random
import struct
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

OUT = Path(__file__).resolve().parent.parent / "assets" / "photos"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

WIDTH, HEIGHT = 160, 212
MIN_BYTES, MAX_BYTES = 4974, 21515
TOTAL_BYTES = 1414838
NAME_COUNT, PICTURE_COUNT = 149, 144

NAMES = """
ace6 alioth alphaplus amethyst andromeda apollo asteroids aston babylon bluejay
caihong camellia cas cepheus cheeseburger clover cmi cupid d1x d2xq dada dada2
dagu dali dandelion dipper diting dizi dodge dumpling elden elish enchilada
enuma erhai fairlady fajita flashlm fuxi garnet gauguin giulia grus gta4l
gtaxllte gts7xlwifi gts9u gts9uwifi guacamole guamp hawaii haydn hero2lte
hotdog houji hummer instantnoodlep ishtar judyp kebab kenzo komodo lafa
lavender lemonades liuqin lmipro luming m2381 malachite marble meizu15 meizu21
merlinx mh2lm miatoll miro mondrian munch muyu myron nabu negroni nio nuwa
nx721j nx729j nx769j odin onclite oneplus13t onyx opd2515 pandora pclm10
pd1936 pd2049 pdx203 peridot phy120 piano picasso pipa pje110 pma120 polaris
pong pudding pyxis q2q r11 r8q raphael rmx1971 rmx3551 rmx3823 rodin rothko
ruby ruyi sagit sheng shennong sirius sm songyuan starlte sweet tb371fc thor
thyme tundra udon uke umi unicorn venus vermeer vili vince wayne whyred x9 xun
yunluo zeta zeus zizhan zorn
""".split()

# Second name -> the name whose picture it shares.
SHARED = {
    "muyu": "uke",
    "dada2": "miro",
    "pje110": "aston",
    "gts9uwifi": "gts9u",
    "enuma": "elish",
}

TABLETS = {
    "clover", "dagu", "dizi", "elish", "enuma", "gta4l", "gtaxllte",
    "gts7xlwifi", "gts9u", "gts9uwifi", "liuqin", "muyu", "nabu", "pipa",
    "sheng", "tb371fc", "uke", "xun", "yunluo",
}

SCREEN = (0x3A, 0x3A, 0x3C)


def fail(message):
    sys.exit(f"gen_photos: {message}")


def check(condition, message):
    if not condition:
        fail(message)


def digest(text):
    return hashlib.sha256(text.encode("ascii")).digest()


def hsv(h, s, v):
    return tuple(round(c * 255) for c in colorsys.hsv_to_rgb(h % 1.0, s, v))


def load_font(size):
    try:
        return ImageFont.truetype(FONT, size)
    except OSError:
        fail(f"font {FONT} missing (apt-get install fonts-dejavu-core)")


def fitted_font(draw, lines, width):
    for size in range(18, 7, -1):
        font = load_font(size)
        if all(draw.textlength(line, font=font) <= width for line in lines):
            return font
    return load_font(8)


def vertical_gradient(size, top, bottom):
    w, h = size
    column = Image.new("RGB", (1, h))
    for y in range(h):
        t = y / max(h - 1, 1)
        column.putpixel((0, y), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return column.resize((w, h))


def draw_base(key, labels):
    """The picture without grain and the text layer drawn on top of it."""
    d = digest(key)
    hue = d[0] / 255
    accent = d[1] / 255
    tablet = key in TABLETS

    img = vertical_gradient((WIDTH, HEIGHT), hsv(hue, 0.12, 0.98), hsv(hue + 0.05, 0.30, 0.86))
    draw = ImageDraw.Draw(img)

    if tablet:
        bw, bh, radius, bezel = 132, 182, 14, 7
    else:
        bw, bh, radius, bezel = 92, 188, 16, 5
    x0 = (WIDTH - bw) // 2
    y0 = (HEIGHT - bh) // 2
    x1, y1 = x0 + bw, y0 + bh
    body = hsv(accent, 0.35 + (d[2] % 40) / 100, 0.35 + (d[3] % 50) / 100)
    edge = hsv(accent, 0.5, 0.25)

    # Shadow, side keys, then the body.
    draw.rounded_rectangle((x0 + 3, y0 + 4, x1 + 3, y1 + 4), radius, fill=hsv(hue, 0.25, 0.70))
    keys_x = x1 if not tablet else x1 - 30
    if tablet:
        draw.rectangle((keys_x - 18, y0 - 2, keys_x, y0 + 1), fill=edge)
    else:
        draw.rectangle((x1 - 1, y0 + 38, x1 + 2, y0 + 58), fill=edge)
        draw.rectangle((x1 - 1, y0 + 66, x1 + 2, y0 + 78), fill=edge)
    draw.rounded_rectangle((x0, y0, x1, y1), radius, fill=body, outline=edge, width=2)

    # Screen with a wallpaper in the device's own colours.
    sx0, sy0, sx1, sy1 = x0 + bezel, y0 + bezel, x1 - bezel, y1 - bezel
    wall = vertical_gradient((sx1 - sx0, sy1 - sy0),
                             hsv(hue + 0.5, 0.55, 0.80), hsv(accent + 0.3, 0.70, 0.35))
    wd = ImageDraw.Draw(wall)
    rng = random.Random(d)
    for _ in range(3 + d[4] % 4):
        r = rng.randint(10, 40)
        cx, cy = rng.randint(0, wall.width), rng.randint(0, wall.height)
        wd.ellipse((cx - r, cy - r, cx + r, cy + r),
                   fill=hsv(rng.random(), 0.45, 0.55 + rng.random() * 0.4))
    mask = Image.new("L", wall.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, wall.width - 1, wall.height - 1),
                                           max(radius - bezel, 2), fill=255)
    screen = Image.new("RGB", wall.size, SCREEN)
    screen.paste(wall, (0, 0), mask)
    img.paste(screen, (sx0, sy0))
    draw = ImageDraw.Draw(img)

    # Camera: a punch hole on phones, a dot in the bezel on tablets.
    cx = (x0 + x1) // 2
    if tablet:
        draw.ellipse((cx - 2, y0 + 2, cx + 2, y0 + 6), fill=SCREEN)
    else:
        draw.ellipse((cx - 3, sy0 + 5, cx + 3, sy0 + 11), fill=(16, 16, 18))

    # Name plate, drawn after the grain so the text stays sharp.
    def overlay(target):
        td = ImageDraw.Draw(target)
        font = fitted_font(td, labels, sx1 - sx0 - 12)
        line_h = font.size + 4
        total = line_h * len(labels)
        py = (sy0 + sy1) // 2 - total // 2
        td.rounded_rectangle((sx0 + 4, py - 6, sx1 - 4, py + total + 4), 8, fill=(28, 28, 30))
        for i, line in enumerate(labels):
            w = td.textlength(line, font=font)
            td.text(((sx0 + sx1) / 2 - w / 2, py + i * line_h), line, font=font,
                    fill=(255, 255, 255))

    return img, overlay


def grain_layer(key):
    data = random.Random(b"grain:" + digest(key)).randbytes(WIDTH * HEIGHT * 3)
    return Image.frombytes("RGB", (WIDTH, HEIGHT), data)


def encode(base, grain, overlay, amount, quality):
    img = Image.blend(base, grain, amount) if amount > 0 else base.copy()
    overlay(img)
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=quality, progressive=False, optimize=False)
    return buf.getvalue()


def with_comment(jpeg, text, size):
    """Insert a COM segment after the JFIF header so the file is exactly `size` bytes."""
    check(jpeg[:4] == b"\xff\xd8\xff\xe0", "encoder did not start with JFIF")
    app0_end = 4 + struct.unpack(">H", jpeg[4:6])[0]
    payload = text.encode("ascii")
    pad = size - len(jpeg) - 4 - len(payload)
    check(pad >= 0, "comment does not fit")
    payload += b" " * pad
    check(len(payload) <= 65533, "comment too long")
    segment = b"\xff\xfe" + struct.pack(">H", len(payload) + 2) + payload
    out = jpeg[:app0_end] + segment + jpeg[app0_end:]
    check(len(out) == size, "size after comment")
    return out


def targets(keys):
    """A byte size for every picture: spread over the range, totalling TOTAL_BYTES."""
    u = {k: int.from_bytes(digest("size:" + k)[:4], "big") / 2**32 for k in keys}
    low = min(keys, key=lambda k: u[k])
    high = max(keys, key=lambda k: u[k])
    out = {k: MIN_BYTES + (MAX_BYTES - MIN_BYTES) * u[k] ** 2.4 for k in keys}
    out[low], out[high] = MIN_BYTES, MAX_BYTES
    middle = [k for k in keys if k not in (low, high)]
    want = TOTAL_BYTES - MIN_BYTES - MAX_BYTES - MIN_BYTES * len(middle)
    have = sum(out[k] - MIN_BYTES for k in middle)
    sizes = {k: round(MIN_BYTES + (out[k] - MIN_BYTES) * want / have) for k in middle}
    rest = TOTAL_BYTES - MIN_BYTES - MAX_BYTES - sum(sizes.values())
    for k in sorted(middle, key=lambda k: -sizes[k])[: abs(rest)]:
        sizes[k] += 1 if rest > 0 else -1
    sizes[low], sizes[high] = MIN_BYTES, MAX_BYTES
    check(sum(sizes.values()) == TOTAL_BYTES, "target total")
    check(all(MIN_BYTES <= s <= MAX_BYTES for s in sizes.values()), "target range")
    return sizes


def make_picture(key, labels, size):
    base, overlay = draw_base(key, labels)
    grain = grain_layer(key)
    comment = "velmo device photo: " + " ".join(labels)
    room = size - 4 - len(comment)
    best = None
    for quality in range(92, 29, -2):
        if len(encode(base, grain, overlay, 0.0, quality)) > room:
            continue
        lo, hi = 0.0, 0.6
        best = (encode(base, grain, overlay, 0.0, quality), quality, 0.0)
        full = encode(base, grain, overlay, hi, quality)
        if len(full) <= room:
            # Even full grain stays under the size: take it, the shortfall check decides.
            best = (full, quality, hi)
        else:
            for _ in range(28):
                mid = (lo + hi) / 2
                data = encode(base, grain, overlay, mid, quality)
                if len(data) <= room:
                    lo, best = mid, (data, quality, mid)
                else:
                    hi = mid
        break
    check(best is not None, f"{key}: cannot get under {size} bytes")
    data, quality, amount = best
    if room - len(data) > 200:
        fail(f"{key}: {room - len(data)} bytes short of {size} at quality {quality}")
    return with_comment(data, comment, size), quality, amount


def jpeg_info(data):
    """(width, height, baseline) read from the frame header."""
    check(data[:2] == b"\xff\xd8", "no SOI")
    i = 2
    while i < len(data):
        check(data[i] == 0xFF, "bad marker")
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h, marker == 0xC0
        i += 2 + length
    fail("no frame header")


def main():
    check(len(NAMES) == NAME_COUNT and len(set(NAMES)) == NAME_COUNT, "name count")
    files = [n + ".jpg" for n in NAMES]
    check(files == sorted(files, key=lambda s: s.encode()), "names not in byte order")
    check(all(n.isascii() and n.isalnum() and n == n.lower() for n in NAMES), "name form")
    check(all(a in NAMES and b in NAMES and a not in SHARED.values() for a, b in SHARED.items()),
          "shared pairs")
    keys = [n for n in NAMES if n not in SHARED]
    check(len(keys) == PICTURE_COUNT, "picture count")
    partners = {v: k for k, v in SHARED.items()}
    sizes = targets(keys)

    OUT.mkdir(parents=True, exist_ok=True)
    for old in OUT.glob("*.jpg"):
        old.unlink()
    pictures = {}
    for key in keys:
        labels = [key] + ([partners[key]] if key in partners else [])
        data, quality, amount = make_picture(key, labels, sizes[key])
        pictures[key] = data
        (OUT / f"{key}.jpg").write_bytes(data)
        print(f"{key}.jpg {len(data)} q{quality} grain {amount:.3f}")

    listing = "".join(f"{n}.jpg {SHARED.get(n, n)}.jpg\n" for n in NAMES)
    (OUT / "photos.txt").write_text(listing, encoding="ascii")
    verify(OUT)


def verify(folder):
    lines = (folder / "photos.txt").read_text(encoding="ascii").splitlines()
    pairs = [line.split(" ") for line in lines]
    check(all(len(p) == 2 for p in pairs), "photos.txt line form")
    names = [p[0] for p in pairs]
    check(names == [n + ".jpg" for n in NAMES], "photos.txt names")
    blobs = {}
    for name, file in pairs:
        blobs[name] = (folder / file).read_bytes()
    distinct = {hashlib.sha256(b).hexdigest(): b for b in blobs.values()}
    check(len(blobs) == NAME_COUNT, f"{len(blobs)} names")
    check(len(distinct) == PICTURE_COUNT, f"{len(distinct)} distinct pictures")
    for second, first in SHARED.items():
        check(blobs[second + ".jpg"] == blobs[first + ".jpg"], f"{second} differs from {first}")
    on_disk = sorted(p.name for p in folder.glob("*.jpg"))
    check(len(on_disk) == PICTURE_COUNT, f"{len(on_disk)} files in {folder}")
    for data in distinct.values():
        w, h, baseline = jpeg_info(data)
        check((w, h) == (WIDTH, HEIGHT) and baseline, "frame")
        with Image.open(io.BytesIO(data)) as im:
            im.load()
            check(im.size == (WIDTH, HEIGHT) and im.format == "JPEG", "decode")
        check(MIN_BYTES <= len(data) <= MAX_BYTES, f"size {len(data)}")
    sizes = [len(b) for b in distinct.values()]
    check(sum(sizes) == TOTAL_BYTES, f"total {sum(sizes)} != {TOTAL_BYTES}")
    print(f"{len(blobs)} names, {len(distinct)} pictures, {min(sizes)}..{max(sizes)} bytes, "
          f"{sum(sizes)} together")


if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        verify(OUT)
    else:
        main()
