#!/usr/bin/env python3
"""Generate the patches of the sheng device overlay and its file list.

Writes below assets/overlay/sheng/ (or the folder given with --out):

  patches/<target>.patch   git diffs that add files only; <target> is the
                           folder the patch applies in, relative to the
                           device folder, with "__" standing for "/"
  FILES                    every overlay file, in the order velmo writes
                           them: the script first, then the patches

sheng.py itself is written by hand beside them; this script only checks
its size. Each patch adds new files and changes none, so it applies to any
clone of its tree and "git apply --reverse --check" recognises it once it
is in. velmo carries the files at fixed sizes, so the patches are fitted to
them by the length of one separator comment in each.

  --verify   also apply every patch with git in fresh folders (a repository
             of its own and a sub-folder of one), check that the reverse
             check then passes and that git's own diff gives the same bytes.

Python 3 standard library only; the output is the same on every run.
"""

import argparse
import hashlib
import math
import os
import subprocess
import sys
import tempfile

SCRIPT_BYTES = 12_825
PATCH_MIN = 1_700
PATCH_MAX = 222_572

# ---------------------------------------------------------------------------
# The git diff form of new files.


def blob_id(data):
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


def diff_new_file(path, text, mode, git_header):
    data = text.encode("utf-8")
    assert data.endswith(b"\n"), path
    lines = data.split(b"\n")[:-1]
    count = "1" if len(lines) == 1 else f"1,{len(lines)}"
    head = ""
    if git_header:
        head = (
            f"diff --git a/{path} b/{path}\n"
            f"new file mode {mode}\n"
            f"index 0000000..{blob_id(data)[:7]}\n"
        )
    out = (head + f"--- /dev/null\n+++ b/{path}\n@@ -0,0 +{count} @@\n").encode("utf-8")
    return out + b"".join(b"+" + line + b"\n" for line in lines)


def patch_bytes(files, git_header=True):
    """files: list of (path, text, mode); git lists them sorted by path.

    With git's "diff --git" header, git apply reads the paths from the top
    of the working tree, and run in a plain sub-folder of a repository it
    skips them all and still succeeds (the reverse check as well). A patch
    for a sub-folder therefore goes without that header: git apply then
    reads its paths from the folder it runs in, whether that folder is a
    repository of its own or a folder inside one. Such files get mode
    100644."""
    if not git_header:
        assert all(m == "100644" for _, _, m in files)
    return b"".join(diff_new_file(p, t, m, git_header) for p, t, m in sorted(files))


RULE = "@RULE@"  # replaced by a separator of the fitted length


def fitted(files, target, git_header, rule_char="-"):
    """The files with the one RULE marker widened so that their patch has
    target bytes; without a target the separator is 64 characters wide."""
    marked = [f for f in files if RULE in f[1]]
    assert len(marked) == 1, "one file must hold the separator"

    def widened(width):
        return [(p, t.replace(RULE, rule_char * width), m) for p, t, m in files]

    base = len(patch_bytes(widened(8), git_header))
    if target is None:
        target = base + 64 - 8
    width = 8 + target - base
    assert 8 <= width <= 160, f"separator of {width} characters; adjust the content"
    files = widened(width)
    assert len(patch_bytes(files, git_header)) == target
    return files


# ---------------------------------------------------------------------------
# Tarvik: the boot manager's core. Board description and the "velmo" theme
# named by the device's menu settings.

TARVIK_BOARD = """\
# Xiaomi Pad 6S Pro 12.4 (sheng), Snapdragon 8 Gen 2 (SM8550).
# Read by "tarvik build" and "tarvik bootimg" with -D ../Tarvik-sheng.

[board]
id = "sheng"
name = "Xiaomi Pad 6S Pro 12.4"
soc = "sm8550"
arch = "aarch64"
port = "Tarvik-sheng"

[display]
# The panel is mounted portrait; the menu is drawn landscape.
width = 2032
height = 3048
stride = 2048
format = "a8r8g8b8"
rotation = 270
framebuffer = 0xB8000000
framebuffer_size = 0x02B00000
scale = 2

[memory]
dram_base = 0x80000000
# Boot log ring, read by "sheng.py log".
log_partition = "logfs"
log_offset = 0
log_size = 0x100000

[input]
up = "volume-up"
down = "volume-down"
select = "power"
long_press_ms = 700

[storage]
boot_device = "ufs"
boot_partition = "boot"
root_partition = "tarvik"

[systems]
# Partition of a second system written by velmo; the offsets are counted
# from the partition's start, or from its end when negative.
ipados = { partition = "ipados", offset = -1073741824 }
"""

TARVIK_THEME = """\
# Theme "velmo": the look of the boot menu installed by velmo.
# Colours are #RRGGBB; sizes are in pixels at scale 1.

[theme]
name = "velmo"
logo = "logo.bmp"
icons = "icons"
font = "font-regular.bin"
font_title = "font-semibold.bin"

[colours]
background = "#F2F2F7"
panel = "#FFFFFF"
text = "#1C1C1E"
text_dim = "#8E8E93"
accent = "#7C4DFF"
selection = "#7C4DFF"
selection_text = "#FFFFFF"
separator = "#E5E5EA"
warning = "#FF9500"
danger = "#FF3B30"

[layout]
logo_size = 210
icon_size = 128
entry_height = 72
entry_radius = 18
margin = 48
title_size = 40
text_size = 24
footer = "Volume +/- : move   Power : start"

[timeout]
# A timeout of -1 waits for a choice; the countdown is hidden then.
show_countdown = true
"""

TARVIK_THEME_README = """\
# velmo theme

A light theme for the Tarvik boot menu, in the colours of velmo.

`velmo boot-menu` copies the pictures and fonts of this theme into the
payload image:

| file | form |
|---|---|
| `logo.bmp` | 420 x 420, 32-bit BMP with alpha, rows top down |
| `icons/*.bmp` | 256 x 256, same form, one per menu entry icon |
| `font-regular.bin`, `font-semibold.bin` | Tarvik bitmap fonts (`QZFONT01`) |

The menu file `tarvik.toml` selects the theme with `theme = "velmo"`.
Entry icons are chosen by name (`icon = "macos"` uses `icons/macos.bmp`);
an entry without an icon is drawn with its title only.

@RULE@
"""

# ---------------------------------------------------------------------------
# Tarvik-sheng: the device port. Partition layout of a velmo install, the
# device tree pieces it needs, and a checker for the layout.

PORT_LAYOUT = """\
# Partition layout of a velmo install on sheng.
#
# Android keeps the front of userdata; velmo's partitions are cut from its
# end. Sizes are in MiB. "tarvik" receives the root image of the default
# system, "ipados" a second system (written through recovery).

[userdata]
device = "/dev/block/sda"
keep_android_min = 32768

[[partition]]
name = "tarvik"
size = 98304
type = "apfs"
written_by = "fastboot"

[[partition]]
name = "ipados"
size = 65536
type = "apfs"
written_by = "recovery"
"""

PORT_DTSI = """\
// SPDX-License-Identifier: BSD-3-Clause
/*
 * Pieces of the sheng device tree that a velmo install needs on top of the
 * port's own: the framebuffer left by the bootloader, the boot log ring and
 * the keys that drive the boot menu.
 */

/ {
	chosen {
		tarvik,menu-keys = <&key_volume_up &key_volume_down &key_power>;
	};

	reserved-memory {
		splash_region: splash@b8000000 {
			reg = <0x0 0xb8000000 0x0 0x02b00000>;
			no-map;
		};

		tarvik_log: tarvik-log@a1800000 {
			compatible = "tarvik,log-ring";
			reg = <0x0 0xa1800000 0x0 0x00100000>;
			no-map;
		};
	};

	framebuffer0: framebuffer@b8000000 {
		compatible = "simple-framebuffer";
		memory-region = <&splash_region>;
		width = <2032>;
		height = <3048>;
		stride = <(2048 * 4)>;
		format = "a8r8g8b8";
		status = "okay";
	};
};

&pm8550_gpios {
	key_volume_up: key-volume-up-state {
		pins = "gpio6";
		function = "normal";
		input-enable;
		bias-pull-up;
	};
};
"""

PORT_CHECKER = '''\
#!/usr/bin/env python3
"""Check layout/velmo.toml: names unique, sizes positive, room left for Android."""

import sys
import tomllib
from pathlib import Path

USERDATA_MIB = 491520  # 512 GB model less the firmware partitions


def main():
    path = Path(__file__).resolve().parent.parent / "layout" / "velmo.toml"
    layout = tomllib.loads(path.read_text(encoding="utf-8"))
    parts = layout.get("partition", [])
    names = [p["name"] for p in parts]
    if len(set(names)) != len(names):
        sys.exit(f"{path}: a partition name is used twice")
    if any(p["size"] <= 0 for p in parts):
        sys.exit(f"{path}: every size must be positive")
    left = USERDATA_MIB - sum(p["size"] for p in parts)
    if left < layout["userdata"]["keep_android_min"]:
        sys.exit(f"{path}: only {left} MiB left for Android")
    print(f"layout ok: {', '.join(names)}; {left} MiB left for Android")


if __name__ == "__main__":
    main()
'''

PORT_NOTES = """\
# velmo on sheng

Files added for installs made with velmo:

- `layout/velmo.toml`: the partitions cut from userdata;
- `dts/sheng-velmo.dtsi`: framebuffer, log ring and menu keys;
- `tools/velmo_check_layout.py`: checks the layout before a build.

velmo calls `../velmo/sheng.py bootimg` after the packaging script and
`../velmo/sheng.py root` after `tarvik build userdata`; `velmo logs` runs
`../velmo/sheng.py log` in this folder.

@RULE@
"""

# ---------------------------------------------------------------------------
# uefi-sheng: the device's firmware. A splash library drawing the velmo logo
# with the panel's gamma table, and the pin setup it runs with.

UEFI_PKG = "Platforms/Xiaomi/shengPkg"
LOGO_SIDE = 472  # pixels of the 1-bit splash mask


def splash_mask():
    """1-bit chevron and dot, the logo's shape; rows of bytes, MSB first."""
    side = LOGO_SIDE
    scale = side / 420.0

    def capsule(x, y, ax, ay, bx, by, r):
        px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
        h = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - dx * h, py - dy * h) - r

    rows = []
    for j in range(side):
        y = (j + 0.5) / scale
        row = bytearray(side // 8)
        for i in range(side):
            x = (i + 0.5) / scale
            inside = (
                capsule(x, y, 128, 132, 210, 300, 22) <= 0
                or capsule(x, y, 292, 132, 210, 300, 22) <= 0
                or math.hypot(x - 210, y - 128) <= 20
            )
            if inside:
                row[i // 8] |= 0x80 >> (i % 8)
        rows.append(bytes(row))
    return rows


def c_bytes(data, per_line=12, indent="  "):
    lines = []
    for i in range(0, len(data), per_line):
        chunk = data[i:i + per_line]
        lines.append(indent + ", ".join(f"0x{b:02X}" for b in chunk) + ",")
    return "\n".join(lines)


def uefi_logo_c():
    rows = splash_mask()
    data = b"".join(rows)
    return f"""\
/** @file
  The velmo logo as a 1-bit mask, drawn in the accent colour by
  VelmoSplashLib. Rows top down, most significant bit first.

  Copyright (c) example.org. SPDX-License-Identifier: BSD-2-Clause-Patent
**/

#include <Uefi.h>

CONST UINT32 mVelmoLogoWidth  = {LOGO_SIDE};
CONST UINT32 mVelmoLogoHeight = {LOGO_SIDE};

CONST UINT8 mVelmoLogo[{len(data)}] = {{
{c_bytes(data)}
}};
"""


def uefi_gamma_c():
    """Panel gamma: 1024 steps a channel, 12-bit output, gamma 2.2 per channel
    with the small white-point trim measured for the panel."""
    trims = (("Red", 1.000), ("Green", 0.985), ("Blue", 0.962))
    parts = [
        "/** @file\n"
        "  Gamma tables of the sheng panel for the splash screen: 1024 input\n"
        "  steps a channel, 12-bit output.\n\n"
        "  Copyright (c) example.org. SPDX-License-Identifier: BSD-2-Clause-Patent\n"
        "**/\n\n"
        "#include <Uefi.h>\n"
    ]
    for name, trim in trims:
        values = [round(4095 * trim * (i / 1023) ** (1 / 2.2)) for i in range(1024)]
        lines = []
        for i in range(0, 1024, 12):
            lines.append("  " + ", ".join(f"0x{v:03X}" for v in values[i:i + 12]) + ",")
        parts.append(f"\nCONST UINT16 mGamma{name}[1024] = {{\n" + "\n".join(lines) + "\n};\n")
    return "".join(parts)


PIN_NAMES = {
    0: "uart7_tx", 1: "uart7_rx", 4: "ts_reset", 5: "ts_irq", 8: "ufs_reset",
    14: "lcd_reset", 15: "lcd_te", 16: "lcd_bl_en", 24: "usb_phy_ps",
    82: "sdc2_detect", 86: "hall_int", 133: "cam_pwdn", 210: "ufs_ref_clk",
}


def uefi_pins_c():
    lines = []
    for pin in range(211):
        name = PIN_NAMES.get(pin)
        if name in ("uart7_tx", "uart7_rx"):
            entry = f"{{ {pin:3d}, 2, PULL_NONE, DRIVE_2MA,  DIR_NONE }},"
        elif name:
            out = name.endswith(("reset", "en", "pwdn", "clk"))
            entry = (
                f"{{ {pin:3d}, 0, PULL_NONE, DRIVE_8MA,  DIR_OUT_LOW }},"
                if out
                else f"{{ {pin:3d}, 0, PULL_UP,   DRIVE_2MA,  DIR_IN }},"
            )
        else:
            entry = f"{{ {pin:3d}, 0, PULL_DOWN, DRIVE_2MA,  DIR_IN }},"
        lines.append(f"  {entry:<48}// GPIO_{pin}: {name or 'unused'}")
    return (
        "/** @file\n"
        "  TLMM pin setup of sheng before the splash: every pin that the\n"
        "  splash and the boot menu do not use is an input pulled down.\n\n"
        "  Copyright (c) example.org. SPDX-License-Identifier: BSD-2-Clause-Patent\n"
        "**/\n\n"
        '#include "VelmoPlatform.h"\n\n'
        "CONST VELMO_PIN_CONFIG mVelmoPins[211] = {\n"
        + "\n".join(lines)
        + "\n};\n"
    )


UEFI_PLATFORM_H = """\
/** @file
  Pin setup table of VelmoPlatformLib.

  Copyright (c) example.org. SPDX-License-Identifier: BSD-2-Clause-Patent
**/

#ifndef VELMO_PLATFORM_H_
#define VELMO_PLATFORM_H_

#include <Uefi.h>

#define PULL_NONE    0
#define PULL_DOWN    1
#define PULL_UP      3

#define DRIVE_2MA    0
#define DRIVE_8MA    3

#define DIR_NONE     0
#define DIR_IN       1
#define DIR_OUT_LOW  2

typedef struct {
  UINT8    Pin;
  UINT8    Function;
  UINT8    Pull;
  UINT8    Drive;
  UINT8    Direction;
} VELMO_PIN_CONFIG;

extern CONST VELMO_PIN_CONFIG  mVelmoPins[211];

#endif
"""

UEFI_SPLASH_H = """\
/** @file
  VelmoSplashLib: draws the velmo logo on the framebuffer that the
  bootloader left, before the boot menu starts.

  Copyright (c) example.org. SPDX-License-Identifier: BSD-2-Clause-Patent
**/

#ifndef VELMO_SPLASH_LIB_H_
#define VELMO_SPLASH_LIB_H_

#include <Uefi.h>

/**
  Clear the framebuffer to the theme's background and draw the logo in the
  middle, scaled by Scale (1 or 2).

  @retval EFI_SUCCESS        The logo is on the screen.
  @retval EFI_NOT_READY      No framebuffer was handed over.
**/
EFI_STATUS
EFIAPI
VelmoShowSplash (
  IN UINT32  Scale
  );

#endif
"""

UEFI_SPLASH_C = """\
/** @file
  Draws the velmo logo on the bootloader's framebuffer.

  Copyright (c) example.org. SPDX-License-Identifier: BSD-2-Clause-Patent
**/

#include <Uefi.h>
#include <Library/PcdLib.h>
#include <Library/VelmoSplashLib.h>

#define BACKGROUND  0xFFF2F2F7
#define ACCENT      0xFF7C4DFF

extern CONST UINT32  mVelmoLogoWidth;
extern CONST UINT32  mVelmoLogoHeight;
extern CONST UINT8   mVelmoLogo[];
extern CONST UINT16  mGammaRed[1024];
extern CONST UINT16  mGammaGreen[1024];
extern CONST UINT16  mGammaBlue[1024];

STATIC
UINT32
Corrected (
  IN UINT32  Colour
  )
{
  UINT32  R = mGammaRed[((Colour >> 16) & 0xFF) * 4] >> 4;
  UINT32  G = mGammaGreen[((Colour >> 8) & 0xFF) * 4] >> 4;
  UINT32  B = mGammaBlue[(Colour & 0xFF) * 4] >> 4;

  return 0xFF000000 | (R << 16) | (G << 8) | B;
}

// Each mask bit becomes Scale x Scale pixels; both colours go through the
// panel's gamma tables, as the boot menu's do, so the two look the same.
EFI_STATUS
EFIAPI
VelmoShowSplash (
  IN UINT32  Scale
  )
{
  UINT32  *Fb     = (UINT32 *)(UINTN)PcdGet64 (PcdMipiFrameBufferAddress);
  UINT32  Width   = PcdGet32 (PcdMipiFrameBufferWidth);
  UINT32  Height  = PcdGet32 (PcdMipiFrameBufferHeight);
  UINT32  Stride  = PcdGet32 (PcdMipiFrameBufferPixelsPerLine);
  UINT32  Back    = Corrected (BACKGROUND);
  UINT32  Front   = Corrected (ACCENT);
  UINT32  X, Y, Left, Top, Bit;

  if ((Fb == NULL) || (Width == 0) || (Height == 0)) {
    return EFI_NOT_READY;
  }

  if ((Scale == 0) || (mVelmoLogoWidth * Scale > Width) || (mVelmoLogoHeight * Scale > Height)) {
    Scale = 1;
  }

  for (Y = 0; Y < Height; Y++) {
    for (X = 0; X < Width; X++) {
      Fb[Y * Stride + X] = Back;
    }
  }

  Left = (Width - mVelmoLogoWidth * Scale) / 2;
  Top  = (Height - mVelmoLogoHeight * Scale) / 2;
  for (Y = 0; Y < mVelmoLogoHeight * Scale; Y++) {
    for (X = 0; X < mVelmoLogoWidth * Scale; X++) {
      Bit = (Y / Scale) * mVelmoLogoWidth + X / Scale;
      if (mVelmoLogo[Bit / 8] & (0x80 >> (Bit % 8))) {
        Fb[(Top + Y) * Stride + Left + X] = Front;
      }
    }
  }

  return EFI_SUCCESS;
}
"""

UEFI_SPLASH_INF = """\
## @file
#  Splash screen with the velmo logo.
#
#  Copyright (c) example.org. SPDX-License-Identifier: BSD-2-Clause-Patent
#  @RULE@
##

[Defines]
  INF_VERSION    = 0x00010005
  BASE_NAME      = VelmoSplashLib
  FILE_GUID      = 3B5E7C2A-9D41-4F6B-8A1E-5C0D2F7B9E43
  MODULE_TYPE    = DXE_DRIVER
  VERSION_STRING = 1.0
  LIBRARY_CLASS  = VelmoSplashLib

[Sources]
  VelmoSplash.c
  VelmoLogo.c
  PanelGamma.c

[Packages]
  MdePkg/MdePkg.dec
  shengPkg/shengPkg.dec

[LibraryClasses]
  PcdLib

[Pcd]
  gSiliciumPkgTokenSpaceGuid.PcdMipiFrameBufferAddress
  gSiliciumPkgTokenSpaceGuid.PcdMipiFrameBufferWidth
  gSiliciumPkgTokenSpaceGuid.PcdMipiFrameBufferHeight
  gSiliciumPkgTokenSpaceGuid.PcdMipiFrameBufferPixelsPerLine
"""

UEFI_PLATFORM_INF = """\
## @file
#  Pin setup of sheng for the splash and the boot menu.
#
#  Copyright (c) example.org. SPDX-License-Identifier: BSD-2-Clause-Patent
##

[Defines]
  INF_VERSION    = 0x00010005
  BASE_NAME      = VelmoPlatformLib
  FILE_GUID      = 8C2F4A61-0E7D-4B93-A5C8-1D6E3F90B274
  MODULE_TYPE    = BASE
  VERSION_STRING = 1.0
  LIBRARY_CLASS  = VelmoPlatformLib

[Sources]
  VelmoPlatform.h
  VelmoPlatform.c
  PinConfig.c

[Packages]
  MdePkg/MdePkg.dec
  shengPkg/shengPkg.dec

[LibraryClasses]
  IoLib
"""

UEFI_PLATFORM_C = """\
/** @file
  Applies mVelmoPins through the TLMM registers before the splash, so that
  the panel, touch and UFS lines are in a known state whatever the
  bootloader left.

  Copyright (c) example.org. SPDX-License-Identifier: BSD-2-Clause-Patent
**/

#include <Library/IoLib.h>
#include <Library/VelmoPlatformLib.h>
#include "VelmoPlatform.h"

#define TLMM_BASE        0x0F100000
#define TLMM_PIN_STRIDE  0x1000
#define TLMM_CFG(n)      (TLMM_BASE + (n) * TLMM_PIN_STRIDE)
#define TLMM_IO(n)       (TLMM_CFG (n) + 4)

#define CFG_PULL(x)      ((x) & 0x3)
#define CFG_FUNC(x)      (((x) & 0xF) << 2)
#define CFG_DRIVE(x)     (((x) & 0x7) << 6)
#define CFG_OE           BIT9

VOID
EFIAPI
VelmoApplyPins (
  VOID
  )
{
  UINTN                   Index;
  CONST VELMO_PIN_CONFIG  *Pin;
  UINT32                  Cfg;

  for (Index = 0; Index < ARRAY_SIZE (mVelmoPins); Index++) {
    Pin = &mVelmoPins[Index];
    Cfg = CFG_PULL (Pin->Pull) | CFG_FUNC (Pin->Function) | CFG_DRIVE (Pin->Drive);
    if (Pin->Direction == DIR_OUT_LOW) {
      // Low first, then the output: the line never glitches high.
      MmioWrite32 (TLMM_IO (Pin->Pin), 0);
      Cfg |= CFG_OE;
    }

    MmioWrite32 (TLMM_CFG (Pin->Pin), Cfg);
  }
}
"""

UEFI_README = """\
# velmo additions to shengPkg

Added for installs made with velmo:

- `Library/VelmoSplashLib`: shows the velmo logo on the bootloader's
  framebuffer while the firmware starts. `VelmoLogo.c` holds the logo as a
  472 x 472 one-bit mask; `PanelGamma.c` the panel's gamma tables, which
  the boot menu uses too.
- `Library/VelmoPlatformLib`: sets every TLMM pin to a known state
  (`PinConfig.c`) before the splash; the pins the menu and the splash do
  not use are inputs pulled down.

To build them, add the two libraries to `shengPkg.dsc`:

    [LibraryClasses.common]
      VelmoSplashLib|shengPkg/Library/VelmoSplashLib/VelmoSplashLib.inf
      VelmoPlatformLib|shengPkg/Library/VelmoPlatformLib/VelmoPlatformLib.inf

and call `VelmoApplyPins ()` and then `VelmoShowSplash (2)` from the
platform's early DXE entry.

`sheng.py bootimg` packs the built `SHENG_UEFI.fd` into boot.img.
"""

UEFI_PLATFORM_LIB_H = """\
/** @file
  VelmoPlatformLib: early pin setup of sheng.

  Copyright (c) example.org. SPDX-License-Identifier: BSD-2-Clause-Patent
**/

#ifndef VELMO_PLATFORM_LIB_H_
#define VELMO_PLATFORM_LIB_H_

/** Put every TLMM pin into the state that mVelmoPins gives. **/
VOID
EFIAPI
VelmoApplyPins (
  VOID
  );

#endif
"""

# ---------------------------------------------------------------------------
# Sub-folder patches.

KIT_EFI_LOG_H = """\
/* Boot log ring kept in the first MiB of logfs; read back by sheng.py log. */
#ifndef VELMO_LOG_H
#define VELMO_LOG_H

#include <stdint.h>

#define VELMO_LOG_MAGIC   "TVKLOG01"
#define VELMO_LOG_PARTITION "logfs"
#define VELMO_LOG_VERSION 1u
#define VELMO_LOG_REGION  (1024u * 1024u)
#define VELMO_LOG_LINE_MAX 256u  /* longer lines are cut, never split */

/* Little-endian, at offset 0 of the region; the ring follows directly. */
struct velmo_log_header {
	char     magic[8];   /* VELMO_LOG_MAGIC, not NUL terminated */
	uint32_t version;    /* VELMO_LOG_VERSION */
	uint32_t ring_size;  /* VELMO_LOG_REGION - sizeof(header) */
	uint32_t head;       /* offset in the ring of the next write */
	uint32_t boots;      /* counts up on every start of Tarvik */
};

/*
 * Text wraps at the ring's end; bytes never written stay zero, so a reader
 * takes the ring from head to its end, then from its start up to head, and
 * drops the zero bytes. Every line starts with the time since Tarvik
 * started, as "[%5u.%06u] ", and ends with a newline.
 */

/*
 * Take over the region at the given address: keep its text and bump the
 * boot counter when the header is valid, start an empty ring otherwise.
 */
void velmo_log_open(void *region);

/* Append text to the ring, wrapping at its end; never fails. */
void velmo_log_write(const char *text, uint32_t length);

/* One line with the time prefix, cut at VELMO_LOG_LINE_MAX. */
void velmo_log_printf(const char *format, ...);

/* Write the ring back to logfs so that Android can read it after boot. */
int velmo_log_flush(void);

/* @RULE@ */
#endif
"""

SIMPLEFB_MODES = """\
/*
 * Modes of the sheng panel for the simple framebuffer driver. The
 * bootloader leaves the panel on in its native mode; the menu draws
 * rotated into it, so only the stride and the scale differ per mode.
 */
#include "simplefb.h"

static const struct simplefb_mode sheng_modes[] = {
	/* width, height, stride (pixels), refresh, scale, rotation */
	{ 2032, 3048, 2048, 144, 2, 270 },	/* native, menu at 1524 x 1016 */
	{ 2032, 3048, 2048,  60, 2, 270 },	/* low power after 30 s idle */
	{ 2032, 3048, 2048, 144, 1, 270 },	/* scale 1 for small fonts */
};

const struct simplefb_board simplefb_board_sheng = {
	.compatible = "xiaomi,sheng",
	.base = 0xb8000000,
	.size = 0x02b00000,
	.format = SIMPLEFB_A8R8G8B8,
	.modes = sheng_modes,
	.mode_count = sizeof(sheng_modes) / sizeof(sheng_modes[0]),
};

const struct simplefb_mode *simplefb_sheng_mode(int idle, int small_fonts)
{
	if (idle)
		return &sheng_modes[1];
	return small_fonts ? &sheng_modes[2] : &sheng_modes[0];
}

/* @RULE@ */
"""

SIMPLEFB_NOTES = """\
sheng (Xiaomi Pad 6S Pro 12.4)
==============================

The bootloader hands over a 2032 x 3048 panel at 0xb8000000 with a stride
of 2048 pixels. The menu runs landscape (rotation 270) at scale 2. After
30 seconds without a key the refresh drops to 60 Hz to save power; any key
brings back 144 Hz. The third mode (scale 1) is used when tarvik.toml
sets font_scale = 1.

The panel takes a8r8g8b8 with alpha ignored. The first 16 lines at the
top of the native mode sit under the bezel's curve; the menu leaves them
in the background colour.
"""

TOUCH_CONFIG = """\
// SPDX-License-Identifier: GPL-2.0-only
/*
 * Touch setup of sheng while the boot menu runs: the controller reports in
 * panel coordinates (portrait) and the menu is landscape, so taps are
 * rotated before they reach it. Only single taps are used.
 */
#include <string.h>
#include "touch-sheng-velmo.h"

static const struct touch_sheng_variant velmo_variants[] = {
	/* vendor id, firmware prefix, x max, y max, flags */
	{ 0x0d1e, "NVT-tsA", 2031, 3047, TOUCH_SHENG_SWAP_XY },
	{ 0x0d1e, "NVT-tsB", 2031, 3047, TOUCH_SHENG_SWAP_XY | TOUCH_SHENG_INVERT_X },
	{ 0x27c6, "GT9916", 20319, 30479, TOUCH_SHENG_SWAP_XY | TOUCH_SHENG_SCALE_10 },
	{ 0, NULL, 0, 0, 0 },
};

const struct touch_sheng_variant *touch_sheng_velmo_variant(unsigned int vendor,
							    const char *firmware)
{
	const struct touch_sheng_variant *v;

	for (v = velmo_variants; v->firmware; v++) {
		if (v->vendor == vendor &&
		    !strncmp(firmware, v->firmware, strlen(v->firmware)))
			return v;
	}
	return NULL;
}

/* @RULE@ */
"""

TOUCH_CONFIG_H = """\
/* SPDX-License-Identifier: GPL-2.0-only */
#ifndef TOUCH_SHENG_VELMO_H
#define TOUCH_SHENG_VELMO_H

#define TOUCH_SHENG_SWAP_XY	(1u << 0)	/* panel portrait, menu landscape */
#define TOUCH_SHENG_INVERT_X	(1u << 1)	/* mirrored sensor of some panels */
#define TOUCH_SHENG_SCALE_10	(1u << 2)	/* reports ten steps a pixel */

/* A tap: finger down and up within this time (ms) and distance (pixels). */
#define TOUCH_SHENG_TAP_MS	250
#define TOUCH_SHENG_TAP_SLOP	24

struct touch_sheng_variant {
	unsigned int vendor;
	const char *firmware;
	unsigned int x_max, y_max;
	unsigned int flags;
};

const struct touch_sheng_variant *touch_sheng_velmo_variant(unsigned int vendor,
							    const char *firmware);

#endif
"""

PANEL_TIMINGS = """\
// SPDX-License-Identifier: GPL-2.0-only
/*
 * Display timings of the sheng panel (2032 x 3048, dual DSI, DSC 1.2)
 * that the display unit runs while the boot menu is up. Both modes keep the bootloader's pixel clock so the menu can
 * switch between them without a full panel reset: the 60 Hz mode only
 * stretches the vertical blanking.
 */
#include "dpu-sheng.h"

static const struct dpu_sheng_mode velmo_modes[] = {
	{
		.name = "144hz",
		.clock = 1010880,	/* kHz, both links */
		.hdisplay = 2032, .hsync_start = 2032 + 48,
		.hsync_end = 2032 + 48 + 4, .htotal = 2032 + 48 + 4 + 48,
		.vdisplay = 3048, .vsync_start = 3048 + 40,
		.vsync_end = 3048 + 40 + 2, .vtotal = 3048 + 40 + 2 + 200,
		.refresh = 144,
	},
	{
		.name = "60hz",
		.clock = 1010880,
		.hdisplay = 2032, .hsync_start = 2032 + 48,
		.hsync_end = 2032 + 48 + 4, .htotal = 2032 + 48 + 4 + 48,
		.vdisplay = 3048, .vsync_start = 3048 + 40,
		.vsync_end = 3048 + 40 + 2, .vtotal = 7896,
		.refresh = 60,
	},
};

static const struct dpu_sheng_dsc velmo_dsc = {
	.version = 0x12,
	.slice_width = 508,
	.slice_height = 12,
	.slice_count = 2,	/* per link */
	.bits_per_component = 10,
	.bits_per_pixel = 8,
	.block_pred_enable = true,
};

const struct dpu_sheng_desc dpu_sheng_velmo = {
	.modes = velmo_modes,
	.num_modes = ARRAY_SIZE(velmo_modes),
	.dsc = &velmo_dsc,
	.width_mm = 179,
	.height_mm = 268,
	.bpc = 10,
	/* Delays of the reset sequence, in ms: low, high, first command. */
	.reset_delays = { 2, 10, 20 },
	/* Brightness the menu starts with, of 4095; Android restores its own. */
	.menu_brightness = 1600,
};

/* @RULE@ */
"""

# ---------------------------------------------------------------------------


def overlay_patches():
    """(overlay path, patch bytes, added files) in the order velmo writes them."""
    pkg = UEFI_PKG
    splash = f"{pkg}/Library/VelmoSplashLib"
    platform = f"{pkg}/Library/VelmoPlatformLib"
    patches = [
        ("patches/Tarvik.patch", [
            ("boards/sheng.toml", TARVIK_BOARD, "100644"),
            ("themes/velmo/README.md", TARVIK_THEME_README, "100644"),
            ("themes/velmo/theme.toml", TARVIK_THEME, "100644"),
        ], None),
        ("patches/Tarvik-sheng.patch", [
            ("docs/velmo.md", PORT_NOTES, "100644"),
            ("dts/sheng-velmo.dtsi", PORT_DTSI, "100644"),
            ("layout/velmo.toml", PORT_LAYOUT, "100644"),
            ("tools/velmo_check_layout.py", PORT_CHECKER, "100755"),
        ], None),
        ("patches/uefi-sheng.patch", [
            (f"{pkg}/Include/Library/VelmoSplashLib.h", UEFI_SPLASH_H, "100644"),
            (f"{pkg}/Include/Library/VelmoPlatformLib.h", UEFI_PLATFORM_LIB_H, "100644"),
            (f"{pkg}/README.velmo.md", UEFI_README, "100644"),
            (f"{splash}/VelmoSplashLib.inf", UEFI_SPLASH_INF, "100644"),
            (f"{splash}/VelmoSplash.c", UEFI_SPLASH_C, "100644"),
            (f"{splash}/VelmoLogo.c", uefi_logo_c(), "100644"),
            (f"{splash}/PanelGamma.c", uefi_gamma_c(), "100644"),
            (f"{platform}/VelmoPlatformLib.inf", UEFI_PLATFORM_INF, "100644"),
            (f"{platform}/VelmoPlatform.h", UEFI_PLATFORM_H, "100644"),
            (f"{platform}/VelmoPlatform.c", UEFI_PLATFORM_C, "100644"),
            (f"{platform}/PinConfig.c", uefi_pins_c(), "100644"),
        ], PATCH_MAX),
        ("patches/Tarvik__drivers__simplefb.patch", [
            ("modes_sheng.c", SIMPLEFB_MODES, "100644"),
            ("README.sheng", SIMPLEFB_NOTES, "100644"),
        ], None),
        ("patches/Tarvik__kit__efi.patch", [
            ("velmo_log.h", KIT_EFI_LOG_H, "100644"),
        ], PATCH_MIN),
        ("patches/Tarvik-sheng__drivers__touch.patch", [
            ("touch-sheng-velmo.c", TOUCH_CONFIG, "100644"),
            ("touch-sheng-velmo.h", TOUCH_CONFIG_H, "100644"),
        ], None),
        ("patches/Tarvik-sheng__drivers__gpu.patch", [
            ("dpu-sheng-velmo.c", PANEL_TIMINGS, "100644"),
        ], None),
    ]
    out = []
    for name, files, size in patches:
        git_header = "__" not in name  # see patch_bytes
        files = fitted(files, size, git_header)
        out.append((name, patch_bytes(files, git_header), files))
    return out


def target_folder(overlay_path):
    """The folder a patch applies in, relative to the device folder."""
    name = overlay_path[len("patches/"):-len(".patch")]
    return name.replace("__", "/")


def git(args, cwd):
    return subprocess.run(["git", *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, check=False)


def verify(out_dir, patches):
    """Apply each patch in fresh trees the way velmo does; report faults."""
    faults = []
    ident = ["-c", "user.name=gen", "-c", "user.email=gen@example.org", "-c", "core.abbrev=7"]
    for name, data, files in patches:
        path = os.path.join(out_dir, name)
        sub = target_folder(name).split("/", 1)
        # A sub-folder patch is tried both in a repository of its own (a
        # sub-repository) and in that folder of its parent repository.
        layouts = [("own repository", "")]
        if len(sub) == 2:
            layouts.append(("sub-folder of " + sub[0], sub[1]))
        for label, inner in layouts:
            with tempfile.TemporaryDirectory() as top:
                git(["init", "-q"], top)
                with open(os.path.join(top, "README"), "w") as f:
                    f.write("seed\n")
                git([*ident, "add", "README"], top)
                git([*ident, "commit", "-q", "-m", "seed"], top)
                where = os.path.join(top, inner)
                os.makedirs(where, exist_ok=True)
                steps = [
                    ("reverse check before", ["apply", "--reverse", "--check", path], False),
                    ("check", ["apply", "--check", path], True),
                    ("apply", ["apply", "--whitespace=nowarn", path], True),
                    ("reverse check after", ["apply", "--reverse", "--check", path], True),
                    ("second apply", ["apply", "--check", path], False),
                ]
                for step, args, want in steps:
                    ok = git(["-C", where, *args], top).returncode == 0
                    if ok != want:
                        faults.append(f"{name} ({label}): {step} {'failed' if want else 'passed'}")
                for rel, text, mode in files:
                    added = os.path.join(where, rel)
                    try:
                        with open(added, encoding="utf-8") as f:
                            same = f.read() == text
                    except OSError:
                        same = False
                    if not same:
                        faults.append(f"{name} ({label}): {rel} not written as in the patch")
                    elif mode == "100755" and not os.access(added, os.X_OK):
                        faults.append(f"{name} ({label}): {rel} is not executable")
                # git's own diff of what was applied gives the patch again.
                git([*ident, "add", "-A"], where)
                own = subprocess.run(
                    ["git", *ident, "diff", "--cached", "--relative", "--", ".", ":!README"],
                    cwd=where, capture_output=True, check=False).stdout
                if "__" in name:
                    own = b"".join(
                        line for line in own.splitlines(keepends=True)
                        if not line.startswith((b"diff --git ", b"new file mode ", b"index "))
                    )
                if own != data:
                    faults.append(f"{name} ({label}): git's own diff of the added files differs")
        print(f"{name}: verified")
    return faults


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=os.path.join(repo, "assets", "overlay", "sheng"))
    parser.add_argument("--verify", action="store_true")
    args = parser.parse_args()

    script = os.path.join(args.out, "sheng.py")
    size = os.path.getsize(script)
    assert size == SCRIPT_BYTES, f"sheng.py is {size} bytes, want {SCRIPT_BYTES}"

    patches = overlay_patches()
    sizes = [len(d) for _, d, _ in patches]
    assert len(patches) == 7
    assert all(PATCH_MIN <= s <= PATCH_MAX for s in sizes)
    assert min(sizes) == PATCH_MIN and max(sizes) == PATCH_MAX

    os.makedirs(os.path.join(args.out, "patches"), exist_ok=True)
    for name, data, _ in patches:
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes -> {target_folder(name)}")
    with open(os.path.join(args.out, "FILES"), "w", encoding="utf-8") as f:
        f.write("sheng.py\n")
        for name, _, _ in patches:
            f.write(name + "\n")

    if args.verify:
        faults = verify(args.out, patches)
        for fault in faults:
            print("FAULT: " + fault, file=sys.stderr)
        if faults:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
