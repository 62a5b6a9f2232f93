#!/usr/bin/python3
"""Checks that every `#include "..."` under src/ stays inside its layer.

    check_layers.py SRC_DIR

Data flows one way: the window over the engine, the engine over the records,
the records over the platform. Inside the window too: the pages over the
toolkit, the toolkit over the jobs, which draw nothing. A file may include
its own folder and the folders its layer allows; any other header of ours is
refused, and every refusal is printed as "file:line: #include "...": reason".
Exit status 1 when anything is refused, or when a folder of src/ (or of the
window's src/gui) has no rule yet.
"""

import os
import re
import sys

# The generated header with the version, allowed everywhere above platform.
GENERATED = "velmo_version.h"

ENGINE = {"main", "menu", "release", "helpers"}
BELOW_ENGINE = {"platform", "records", "assets", GENERATED}

# Folder of src/ -> what its files may include besides their own folder.
ALLOWED = {
    "platform": set(),
    "records": {"platform", "assets", GENERATED},
    **{folder: ENGINE | BELOW_ENGINE for folder in ENGINE},
    # The window's rooms. The jobs (child runner, workers, slots, the repaint
    # handle) draw nothing and know no page; the toolkit (shell, fonts,
    # pictures, widgets) knows no page; the pages may use everything.
    "gui/jobs": ENGINE | BELOW_ENGINE,
    "gui/toolkit": {"gui/jobs"} | BELOW_ENGINE,
    "gui/pages": None,
}

# Folders whose files live only in sub-folders, each a room of its own.
SPLIT = {"gui"}

# The executable's entry point is not part of the engine library: it is the
# one place that hands the window face to start-up.
ENTRY_POINTS = {os.path.join("main", "main.cpp")}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(include, including_dir, src):
    """The folder an include names, GENERATED, or None for a header not ours."""
    if include == GENERATED:
        return GENERATED
    parts = include.split("/")
    first = parts[0]
    if first in SPLIT and len(parts) > 2:
        return first + "/" + parts[1]
    if "/" in include and (first in ALLOWED or first == "assets"):
        return first
    # A name relative to the including file.
    beside = os.path.normpath(os.path.join(including_dir, include))
    if os.path.exists(beside):
        rel = os.path.relpath(beside, os.path.dirname(src))
        top = rel.split(os.sep, 1)[0]
        if top == "src":
            return room_of(os.path.relpath(beside, src))
        return top
    return None


def room_of(rel):
    """The folder (or room of a split folder) of a path relative to src/."""
    parts = rel.split(os.sep)
    if parts[0] in SPLIT and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


def folders(src):
    """Every folder of src/ that holds a layer, rooms of split folders included."""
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
                    out.append((folder, name))  # a file beside the rooms: no rule
        else:
            out.append(folder)
    return out


def check(src):
    src = os.path.abspath(src)
    root = os.path.dirname(src)
    problems = []
    for folder in folders(src):
        if isinstance(folder, tuple):
            problems.append("src/%s/%s: not in a room of src/%s (%s)"
                            % (folder[0], folder[1], folder[0],
                               ", ".join(r for r in sorted(ALLOWED) if r.startswith(folder[0] + "/"))))
            continue
        if folder not in ALLOWED:
            problems.append("src/%s: no layer rule for this folder (add it to %s)" % (folder, __file__))
            continue
        allowed = ALLOWED[folder]
        for dirpath, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                shown = os.path.relpath(path, root)
                if os.path.relpath(path, src) in ENTRY_POINTS:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        include = m.group(1)
                        layer = layer_of(include, dirpath, src)
                        if layer is None or allowed is None or layer == folder or layer in allowed:
                            continue
                        may = sorted({folder} | allowed)
                        problems.append('%s:%d: #include "%s": src/%s may include only %s'
                                        % (shown, number, include, folder, ", ".join(may)))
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
