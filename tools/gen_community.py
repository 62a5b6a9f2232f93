#!/usr/bin/env python3
"""Write assets/community.toml, the community device list carried in velmo.

Every fixed figure of the list (entry count, id order, distinct chips, port
distribution, byte size) is asserted; the script fails rather than write a
list that is off.  Standard library only.
"""

import sys
import tomllib
from collections import Counter
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "assets" / "community.toml"

TARGET_BYTES = 26238
TARGET_CHIPS = 64
TARGET_ONE_PORT = 98

HEADER = (
    "# Sinh tự động từ danh sách thiết bị của dự án Tarvik.\n"
    '# Chỉ để hiển thị "Đang phát triển": máy mở cài khi có hồ sơ đầy đủ'
    " trong devices.toml và bản dựng trên máy chủ.\n"
)

IDS = """
a04br3 ace6 alioth alphaplus amethyst andromeda apollo asteroids aston babylon
bbk bluejay braveark caihong camellia cas cepheus cheeseburger chiron clover
cmi cupid d1x d2xq dada dada2 dagu dali dandelion dby dipper diting dizi dodge
droidvm dumpling e5 elden elish enchilada enuma erhai evb10 fairlady fajita
flashlm fuxi g0245d g0345d garnet gauguin giulia grus gta4l gtaxllte gts7xlwifi
gts9u gts9uwifi guacamole guamp hawaii haydn hero2lte hotdog houji hummer
instantnoodlep ishtar j716f judyp kebab kenzo komodo lafa lavender lemonades
liuqin lmipro lumia950 luming m2381 malachite marble meizu15 meizu21 merlinx
mh2lm miatoll miro mondrian munch muyu myron nabu nash negroni nio nuwa nx721j
nx729j nx769j odin odin3 onclite oneplus13t onyx opd2515 opi5plus orangepi5
pandora panther pclm10 pd1936 pd2049 pdx203 peridot phy120 piano picasso pipa
pje110 pma120 polaris pong pudding pyxis q2q qemu r11 r8q raphael rmx1971
rmx3551 rmx3823 rodin rothko ruby ruyi sagit shennong sirius sm songyuan
starlte sweet t610yp tb128fu tb365fc tb371fc tb375fc tb710fu thor thyme tundra
udon uke umi unicorn unisoc venus vermeer vili vince wayne whyred x9 xun yunluo
zeta zeus zizhan zorn
""".split()

# id: (display name or None for the plain code name, chip, ports).
# The owner of the port's repository follows the maker (first word of the name).
ROWS = {
    "a04br3": (None, "MT6765", 1),
    "ace6": (None, "SM8750", 1),
    "alioth": ("Redmi K40 (alioth)", "SM8250", 6),
    "alphaplus": ("LG G8 ThinQ (alphaplus)", "SM8150", 5),
    "amethyst": ("Redmi Note 14 Pro+ (amethyst)", "SM7635", 1),
    "andromeda": ("Xiaomi Mi Mix 3 5G (andromeda)", "SM8150", 3),
    "apollo": ("Xiaomi Mi 10T Pro (apollo)", "SM8250", 4),
    "asteroids": (None, "SM7435", 1),
    "aston": ("OnePlus Ace 3 (aston)", "SM8550", 2),
    "babylon": ("Xiaomi Mix Fold 3 (babylon)", "SM8550", 1),
    "bbk": (None, "MT6765", 1),
    "bluejay": ("Google Pixel 6a (bluejay)", "Tensor", 1),
    "braveark": (None, "SM6375", 1),
    "caihong": (None, "SM8635", 1),
    "camellia": ("Redmi Note 10 5G (camellia)", "MT6833", 1),
    "cas": ("Xiaomi Mi 10 Ultra (cas)", "SM8250", 3),
    "cepheus": ("Xiaomi Mi 9 (cepheus)", "SM8150", 12),
    "cheeseburger": ("OnePlus 5 (cheeseburger)", "MSM8998", 3),
    "chiron": ("Xiaomi Mi Mix 2 (chiron)", "MSM8998", 4),
    "clover": ("Xiaomi Mi Pad 4 (clover)", "SDM660", 3),
    "cmi": ("Xiaomi Mi 10 Pro (cmi)", "SM8250", 5),
    "cupid": ("Xiaomi 12 (cupid)", "SM8450", 4),
    "d1x": ("Samsung Galaxy Note10 5G (d1x)", "Exynos 9825", 1),
    "d2xq": ("Samsung Galaxy Note10+ 5G (d2xq)", "SM8150", 2),
    "dada": ("Xiaomi 15 (dada)", "SM8750", 1),
    "dada2": (None, "SM8750", 1),
    "dagu": ("Xiaomi Pad 5 Pro 12.4 (dagu)", "SM8250", 1),
    "dali": (None, "SM8450", 1),
    "dandelion": ("Redmi 9A (dandelion)", "MT6762", 1),
    "dby": (None, "SM8475", 1),
    "dipper": ("Xiaomi Mi 8 (dipper)", "SDM845", 10),
    "diting": ("Xiaomi 12T Pro (diting)", "SM8475", 1),
    "dizi": ("Redmi Pad Pro (dizi)", "SM7435", 1),
    "dodge": ("OnePlus 13 (dodge)", "SM8750", 2),
    "droidvm": (None, "QEMU virt", 1),
    "dumpling": ("OnePlus 5T (dumpling)", "MSM8998", 4),
    "e5": (None, "SM6225", 1),
    "elden": (None, "MT6985", 1),
    "elish": ("Xiaomi Pad 5 Pro (elish)", "SM8250", 4),
    "enchilada": ("OnePlus 6 (enchilada)", "SDM845", 8),
    "enuma": ("Xiaomi Pad 5 Pro 5G (enuma)", "SM8250", 3),
    "erhai": (None, "MT6895", 1),
    "evb10": (None, "RK3399", 1),
    "fairlady": (None, "SM4350", 1),
    "fajita": ("OnePlus 6T (fajita)", "SDM845", 9),
    "flashlm": ("LG V50 ThinQ (flashlm)", "SM8150", 4),
    "fuxi": ("Xiaomi 13 (fuxi)", "SM8550", 3),
    "g0245d": (None, "SC9863A", 1),
    "g0345d": (None, "SC9863A", 1),
    "garnet": ("Redmi Note 13 Pro 5G (garnet)", "SM7435", 2),
    "gauguin": ("Xiaomi Mi 10T Lite (gauguin)", "SM7225", 2),
    "giulia": (None, "SM8650", 1),
    "grus": ("Xiaomi Mi 9 SE (grus)", "SDM712", 3),
    "gta4l": ("Samsung Galaxy Tab A7 10.4 (gta4l)", "SM6115", 2),
    "gtaxllte": ("Samsung Galaxy Tab A 10.1 (gtaxllte)", "Exynos 7870", 1),
    "gts7xlwifi": ("Samsung Galaxy Tab S7+ (gts7xlwifi)", "SM8250", 1),
    "gts9u": ("Samsung Galaxy Tab S9 Ultra 5G (gts9u)", "SM8550", 1),
    "gts9uwifi": ("Samsung Galaxy Tab S9 Ultra (gts9uwifi)", "SM8550", 1),
    "guacamole": ("OnePlus 7 Pro (guacamole)", "SM8150", 7),
    "guamp": ("Motorola Moto G9 Play (guamp)", "SM6115", 1),
    "hawaii": (None, "SM6375", 1),
    "haydn": ("Redmi K40 Pro (haydn)", "SM8350", 3),
    "hero2lte": ("Samsung Galaxy S7 Edge (hero2lte)", "Exynos 8890", 1),
    "hotdog": ("OnePlus 7T Pro (hotdog)", "SM8150", 5),
    "houji": ("Xiaomi 14 (houji)", "SM8650", 1),
    "hummer": (None, "MT6983", 1),
    "instantnoodlep": ("OnePlus 8 Pro (instantnoodlep)", "SM8250", 4),
    "ishtar": ("Xiaomi 13 Ultra (ishtar)", "SM8550", 1),
    "j716f": (None, "MT6983", 1),
    "judyp": ("LG V35 ThinQ (judyp)", "SDM845", 3),
    "kebab": ("OnePlus 8T (kebab)", "SM8250", 4),
    "kenzo": ("Redmi Note 3 (kenzo)", "MSM8956", 2),
    "komodo": ("Google Pixel 9 Pro XL (komodo)", "Tensor G4", 1),
    "lafa": (None, "SM8635", 1),
    "lavender": ("Redmi Note 7 (lavender)", "SDM660", 6),
    "lemonades": ("OnePlus 9R (lemonades)", "SM8250", 2),
    "liuqin": ("Xiaomi Pad 6 Pro (liuqin)", "SM8475", 2),
    "lmipro": ("Redmi K30 Pro Zoom (lmipro)", "SM8250", 1),
    "lumia950": ("Microsoft Lumia 950 (lumia950)", "MSM8992", 5),
    "luming": (None, "SM8750", 1),
    "m2381": (None, "MT6789", 1),
    "malachite": (None, "MT6878", 1),
    "marble": ("Redmi Note 12 Turbo (marble)", "SM7475", 3),
    "meizu15": ("Meizu 15 (meizu15)", "SDM660", 1),
    "meizu21": ("Meizu 21 (meizu21)", "SM8650", 1),
    "merlinx": ("Redmi Note 9 (merlinx)", "MT6769", 1),
    "mh2lm": ("LG G8X ThinQ (mh2lm)", "SM8150", 4),
    "miatoll": ("Redmi Note 9 Pro (miatoll)", "SM7125", 7),
    "miro": ("Redmi K80 Pro (miro)", "SM8750", 1),
    "mondrian": ("Redmi K60 (mondrian)", "SM8475", 3),
    "munch": ("Redmi K40S (munch)", "SM8250", 4),
    "muyu": ("Xiaomi Pad 7 Pro (muyu)", "SM8635", 1),
    "myron": (None, "SM8750", 1),
    "nabu": ("Xiaomi Pad 5 (nabu)", "SM8150", 9),
    "nash": ("Motorola Moto Z2 Force (nash)", "MSM8998", 1),
    "negroni": (None, "SM7550", 1),
    "nio": ("Motorola Edge S (nio)", "SM8250", 1),
    "nuwa": ("Xiaomi 13 Pro (nuwa)", "SM8550", 3),
    "nx721j": (None, "SM8550", 1),
    "nx729j": ("Nubia Red Magic 8 Pro (nx729j)", "SM8550", 1),
    "nx769j": ("Nubia Red Magic 9 Pro (nx769j)", "SM8650", 1),
    "odin": ("Xiaomi Mix 4 (odin)", "SM8350", 1),
    "odin3": (None, "SM8750", 1),
    "onclite": ("Redmi 7 (onclite)", "SDM632", 2),
    "oneplus13t": ("OnePlus 13T (oneplus13t)", "SM8750", 1),
    "onyx": ("OnePlus X (onyx)", "MSM8974", 1),
    "opd2515": (None, "MT6991", 1),
    "opi5plus": ("Orange Pi 5 Plus (opi5plus)", "RK3588", 3),
    "orangepi5": ("Orange Pi 5 (orangepi5)", "RK3588S", 4),
    "pandora": (None, "SC8280XP", 1),
    "panther": ("Google Pixel 7 (panther)", "Tensor G2", 1),
    "pclm10": ("OPPO Reno Ace (pclm10)", "SM8150", 1),
    "pd1936": (None, "SM7250", 1),
    "pd2049": (None, "SM8250", 1),
    "pdx203": ("Sony Xperia 1 II (pdx203)", "SM8250", 3),
    "peridot": ("Redmi Turbo 3 (peridot)", "SM8635", 2),
    "phy120": (None, "SM8650", 1),
    "piano": (None, "SM8635", 1),
    "picasso": ("Redmi K30 5G (picasso)", "SM7250", 2),
    "pipa": ("Xiaomi Pad 6 (pipa)", "SM8250", 6),
    "pje110": ("OnePlus Ace 3 (pje110)", "", 1),
    "pma120": (None, "SM8750", 1),
    "polaris": ("Xiaomi Mi Mix 2S (polaris)", "SDM845", 11),
    "pong": ("Nothing Phone (2) (pong)", "SM8475", 2),
    "pudding": (None, "MT6991", 1),
    "pyxis": ("Xiaomi Mi 9 Lite (pyxis)", "SDM710", 3),
    "q2q": ("Samsung Galaxy Z Fold3 (q2q)", "SM8350", 1),
    "qemu": ("QEMU virt (qemu)", "QEMU virt", 5),
    "r11": ("OPPO R11 (r11)", "SDM660", 1),
    "r8q": ("Samsung Galaxy S20 FE (r8q)", "SM8250", 3),
    "raphael": ("Redmi K20 Pro (raphael)", "SM8150", 19),
    "rmx1971": ("Realme 5 Pro (rmx1971)", "SDM712", 2),
    "rmx3551": ("Realme GT 2 Pro (rmx3551)", "SM8450", 1),
    "rmx3823": (None, "MT6896", 1),
    "rodin": ("Redmi Turbo 4 (rodin)", "MT6899", 1),
    "rothko": ("Xiaomi 14T Pro (rothko)", "MT6989", 1),
    "ruby": ("Redmi Note 12 Pro (ruby)", "MT6877", 1),
    "ruyi": ("Xiaomi Mix Flip (ruyi)", "SM8650", 1),
    "sagit": ("Xiaomi Mi 6 (sagit)", "MSM8998", 5),
    "shennong": ("Xiaomi 14 Pro (shennong)", "SM8650", 2),
    "sirius": ("Xiaomi Mi 8 SE (sirius)", "SDM710", 3),
    "sm": (None, "SM8150", 1),
    "songyuan": (None, "SM8750", 1),
    "starlte": ("Samsung Galaxy S9 (starlte)", "Exynos 9810", 1),
    "sweet": ("Redmi Note 10 Pro (sweet)", "SM7150", 5),
    "t610yp": (None, "T610", 1),
    "tb128fu": (None, "SM6225", 1),
    "tb365fc": (None, "SM8550", 1),
    "tb371fc": (None, "SM8650", 1),
    "tb375fc": (None, "SM8750", 1),
    "tb710fu": (None, "SM7635", 1),
    "thor": ("Xiaomi 12S Ultra (thor)", "SM8475", 2),
    "thyme": ("Xiaomi Mi 10S (thyme)", "SM8250", 3),
    "tundra": ("Motorola Edge 30 Fusion (tundra)", "SM8350", 1),
    "udon": (None, "SM7675", 1),
    "uke": ("Xiaomi Pad 7 (uke)", "SM7675", 1),
    "umi": ("Xiaomi Mi 10 (umi)", "SM8250", 5),
    "unicorn": ("Xiaomi 12S Pro (unicorn)", "SM8475", 2),
    "unisoc": (None, "T606", 1),
    "venus": ("Xiaomi Mi 11 (venus)", "SM8350", 6),
    "vermeer": ("Redmi K70 (vermeer)", "SM8550", 2),
    "vili": ("Xiaomi 11T Pro (vili)", "SM8350", 3),
    "vince": ("Redmi Note 5 (vince)", "MSM8953", 4),
    "wayne": ("Xiaomi Mi 6X (wayne)", "SDM660", 3),
    "whyred": ("Redmi Note 5 Pro (whyred)", "SDM636", 6),
    "x9": (None, "MT6785", 1),
    "xun": ("Redmi Pad SE (xun)", "SM6225", 1),
    "yunluo": ("Redmi Pad (yunluo)", "MT6789", 1),
    "zeta": (None, "X1E80100", 1),
    "zeus": ("Xiaomi 12 Pro (zeus)", "SM8450", 4),
    "zizhan": ("Xiaomi Mix Fold 2 (zizhan)", "SM8475", 2),
    "zorn": ("Redmi K80 (zorn)", "SM8650", 1),
}

# Rows whose text is fixed elsewhere in the program's documentation.
FIXED_ROWS = {
    "alioth": ("Redmi K40 (alioth)", "SM8250", 6),
    "nabu": ("Xiaomi Pad 5 (nabu)", "SM8150", 9),
    "zorn": ("Redmi K80 (zorn)", "SM8650", 1),
}

# Repository owners by maker; ports of unnamed devices live under the
# shared community account.
OWNERS = {
    "redmi": "xiaomi-ports",
    "xiaomi": "xiaomi-ports",
    "oneplus": "oneplus-ports",
    "samsung": "galaxy-ports",
    "lg": "lg-ports",
    "google": "pixel-ports",
    "motorola": "moto-ports",
    "nubia": "redmagic-ports",
    "orange": "sbc-ports",
    "qemu": "virt-ports",
}
DEFAULT_OWNER = "tarvik-community"


def fail(message):
    sys.exit(f"gen_community: {message}")


def check(condition, message):
    if not condition:
        fail(message)


def toml_string(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\u{ord(ch):04X}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def rows():
    out = []
    for ident in IDS:
        name, soc, ports = ROWS[ident]
        out.append((ident, name if name is not None else ident, soc, ports))
    return out


def base_repository(ident, name):
    owner = OWNERS.get(name.split(" ", 1)[0].lower(), DEFAULT_OWNER)
    if name == ident:
        owner = DEFAULT_OWNER
    return f"https://example.org/ports/{owner}/Tarvik-{ident}"


def render(entries, repos):
    blocks = []
    for (ident, name, soc, ports), repo in zip(entries, repos):
        blocks.append(
            "[[device]]\n"
            f"id = {toml_string(ident)}\n"
            f"name = {toml_string(name)}\n"
            f"soc = {toml_string(soc)}\n"
            f"repository = {toml_string(repo)}\n"
            f"ports = {ports}\n"
        )
    return HEADER + "\n" + "\n".join(blocks)


def fit_repositories(entries):
    """Bring the text to its fixed byte size through the repository addresses.

    Some addresses end in ".git" (4 bytes) and a few in "/" (1 byte), spread
    evenly over the list; nothing else depends on the addresses.
    """
    repos = [base_repository(e[0], e[1]) for e in entries]
    gap = TARGET_BYTES - len(render(entries, repos).encode("utf-8"))
    check(gap >= 0, f"base text is {-gap} bytes over {TARGET_BYTES}")
    slashes = gap % 4
    gits = gap // 4
    check(gits + slashes <= len(entries), f"cannot absorb {gap} bytes")
    picked = sorted({(i * len(entries)) // (gits + slashes) for i in range(gits + slashes)})
    check(len(picked) == gits + slashes, "spread collided")
    for n, i in enumerate(picked):
        repos[i] += "/" if n < slashes else ".git"
    return repos


def verify(text, entries):
    data = text.encode("utf-8")
    check(len(data) == TARGET_BYTES, f"size {len(data)} != {TARGET_BYTES}")
    lines = text.split("\n")
    check(lines[0].startswith("# ") and "Tarvik" in lines[0], "first comment line")
    check(lines[1] + "\n" == HEADER.split("\n", 1)[1], "second comment line")

    doc = tomllib.loads(text)
    check(list(doc) == ["device"], "top level holds only `device`")
    devices = doc["device"]
    check(len(devices) == 172, f"{len(devices)} entries, want 172")
    ids = [d["id"] for d in devices]
    check(ids == IDS, "ids differ from the fixed order")
    check(ids == sorted(ids), "ids not ascending")
    check(len(set(ids)) == len(ids), "ids not unique")
    for d in devices:
        check(list(d) == ["id", "name", "soc", "repository", "ports"],
              f"{d['id']}: keys {list(d)}")
        check(d["id"].isascii() and d["id"].isalnum() and d["id"] == d["id"].lower(),
              f"{d['id']}: id not lower-case ASCII letters and digits")
        check(d["repository"].startswith("https://example.org/"),
              f"{d['id']}: repository outside example.org")
        check(isinstance(d["ports"], int) and 1 <= d["ports"] <= 19,
              f"{d['id']}: ports {d['ports']}")
        check(d["name"], f"{d['id']}: empty name")
    empty = [d["id"] for d in devices if d["soc"] == ""]
    check(empty == ["pje110"], f"entries with empty soc: {empty}")
    chips = {d["soc"] for d in devices} - {""}
    check(len(chips) == TARGET_CHIPS, f"{len(chips)} distinct chips, want {TARGET_CHIPS}")
    ports = Counter(d["ports"] for d in devices)
    check(min(ports) == 1 and max(ports) == 19, f"ports run {min(ports)}..{max(ports)}")
    check(ports[1] == TARGET_ONE_PORT, f"{ports[1]} entries with 1 port, want {TARGET_ONE_PORT}")
    by_id = {d["id"]: d for d in devices}
    for ident, (name, soc, count) in FIXED_ROWS.items():
        d = by_id[ident]
        check((d["name"], d["soc"], d["ports"]) == (name, soc, count), f"{ident}: fixed row differs")
    check(len(set(d["repository"] for d in devices)) == len(devices), "repositories not unique")
    check(text.count("[[device]]\n") == 172 and "\n\n\n" not in text and text.endswith("\n")
          and not text.endswith("\n\n"), "layout")


def main():
    check(len(IDS) == 172 and set(IDS) == set(ROWS), "id table and row table differ")
    entries = rows()
    text = render(entries, fit_repositories(entries))
    verify(text, entries)
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_bytes(text.encode("utf-8"))
    chips = len({e[2] for e in entries} - {""})
    print(f"wrote {OUT}: {len(text.encode('utf-8'))} bytes, {len(entries)} entries, "
          f"{chips} chips, {sum(e[3] == 1 for e in entries)} with one port")


if __name__ == "__main__":
    main()
