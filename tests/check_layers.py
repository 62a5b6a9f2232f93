#!/usr/bin/python3
"""Checks that every include of our own headers under src/ stays inside its layer.

    check_layers.py SRC_DIR

Data flows one way: the window and the command line over the engine, the
engine over the records, the records over the platform. Inside the engine,
its core is under everything else: the phone, build and server rooms use
only the core, the boot menu the core and the build room. Inside the window,
the pages over the toolkit, the toolkit over the jobs, which draw nothing.

Both `#include "..."` and `#include <...>` are read: a header is ours when it
names a file of src/ (or of assets/ beside it, or the generated version
header), whichever quotes it is written with, and also when a quoted name
lies beside the including file. A file may include its own room and the
rooms its layer allows; any other header of ours is refused, and every
refusal is printed as "file:line: #include ...: reason". Exit status 1 when
anything is refused, or when a folder of src/ (or a room of a split folder)
has no rule yet, or a file lies beside the rooms of a split folder.
"""

import os
import re
import sys

# The generated header with the version, allowed everywhere above platform.
GENERATED = "velmo_version.h"

BELOW_ENGINE = {"platform", "records", "assets", GENERATED}
CORE = {"engine/core"} | BELOW_ENGINE
ENGINE = {"engine/core", "engine/phone", "engine/build", "engine/server", "engine/bootmenu"}

# Room of src/ -> what its files may include besides their own room.
ALLOWED = {
    "platform": set(),
    "records": {"platform", "assets", GENERATED},
    # The engine's core: options and context, output, prompts and pauses,
    # the device link and the phone checks, build names, the file and
    # payload searches, the root-partition chooser.
    "engine/core": BELOW_ENGINE,
    "engine/phone": CORE,
    "engine/build": CORE,
    "engine/server": CORE,
    # The boot-menu command runs the device's build steps to repack.
    "engine/bootmenu": CORE | {"engine/build"},
    # Start-up, dispatch, the command tables and the text menu.
    "cli": ENGINE | BELOW_ENGINE,
    # The window's rooms. The jobs (child runner, workers, slots, the repaint
    # handle) draw nothing and know no page; the toolkit (shell, fonts,
    # pictures, widgets) knows no page and no engine; the pages may use the
    # whole window and the engine, never the command line.
    "gui/jobs": ENGINE | BELOW_ENGINE,
    "gui/toolkit": {"gui/jobs"} | BELOW_ENGINE,
    "gui/pages": {"gui/jobs", "gui/toolkit"} | ENGINE | BELOW_ENGINE,
}

# Folders whose files live only in sub-folders, each a room of its own.
SPLIT = {"gui", "engine"}

# The executable's entry point: the one place that hands the window face to
# start-up, so it may name both.
ENTRY_POINTS = {os.path.join("cli", "main.cpp"): {"gui/pages"} | ENGINE | BELOW_ENGINE}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def room_of(rel):
    """The room of a path relative to src/: a top folder, or a room of a split one."""
    parts = rel.split("/")
    if parts[0] in SPLIT and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


def layer_of(quote, include, including_dir, src):
    """The room an include names, GENERATED, or None for a header not ours."""
    if include == GENERATED:
        return GENERATED
    root = os.path.dirname(src)
    # "engine/core/../phone/boot.h" names the phone room, not the core.
    rooted = os.path.normpath(include).replace(os.sep, "/")
    if rooted.split("/")[0] == "assets" and os.path.exists(os.path.join(root, rooted)):
        return "assets"
    if "/" in rooted and not rooted.startswith("../") and os.path.exists(os.path.join(src, rooted)):
        return room_of(rooted)
    # The project's root is on the include path too (for assets/).
    if rooted.startswith("src/") and os.path.exists(os.path.join(root, rooted)):
        return room_of(rooted[len("src/"):])
    if quote == '"':
        # A name relative to the including file.
        beside = os.path.normpath(os.path.join(including_dir, include))
        if os.path.exists(beside):
            rel = os.path.relpath(beside, src)
            if not rel.startswith(".."):
                return room_of(rel.replace(os.sep, "/"))
            top = os.path.relpath(beside, root).split(os.sep, 1)[0]
            return top if top == "assets" else None
    return None


def rooms(src):
    """Every room of src/, and (split folder, file) for files beside the rooms."""
    out = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder in SPLIT:
            for name in sorted(os.listdir(path)):
                if os.path.isdir(os.path.join(path, name)):
                    out.append(folder + "/" + name)
                else:
                    out.append((folder, name))
        else:
            out.append(folder)
    return out


def check(src):
    src = os.path.abspath(src)
    root = os.path.dirname(src)
    problems = []
    for room in rooms(src):
        if isinstance(room, tuple):
            problems.append("src/%s/%s: not in a room of src/%s (%s)"
                            % (room[0], room[1], room[0],
                               ", ".join(r for r in sorted(ALLOWED) if r.startswith(room[0] + "/"))))
            continue
        if room not in ALLOWED:
            problems.append("src/%s: no layer rule for this folder (add it to %s)" % (room, __file__))
            continue
        for dirpath, _, files in os.walk(os.path.join(src, room)):
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                shown = os.path.relpath(path, root)
                allowed = ENTRY_POINTS.get(os.path.relpath(path, src), ALLOWED[room])
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        quote, include = m.group(1), m.group(2)
                        layer = layer_of(quote, include, dirpath, src)
                        if layer is None or layer == room or layer in allowed:
                            continue
                        may = sorted({room} | allowed)
                        written = '"%s"' % include if quote == '"' else "<%s>" % include
                        problems.append("%s:%d: #include %s: src/%s may include only %s"
                                        % (shown, number, written, room, ", ".join(may)))
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    if problems:
        print("%d include(s) cross a layer" % len(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
