#!/usr/bin/python3
"""Checks that every `#include "..."` under src/ stays inside its layer.

    check_layers.py SRC_DIR

Data flows one way: the window over the engine, the engine over the records,
the records over the platform. A file may include its own folder and the
folders its layer allows; any other header of ours is refused, and every
refusal is printed as "file:line: #include "...": reason". Exit status 1 when
anything is refused, or when a folder of src/ has no rule yet.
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
    "gui": None,  # the window may use everything
}

# The executable's entry point is not part of the engine library: it is the
# one place that hands the window face to start-up.
ENTRY_POINTS = {os.path.join("main", "main.cpp")}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(include, including_dir, src):
    """The folder an include names, GENERATED, or None for a header not ours."""
    if include == GENERATED:
        return GENERATED
    first = include.split("/", 1)[0]
    if "/" in include and (first in ALLOWED or first == "assets"):
        return first
    # A name relative to the including file.
    beside = os.path.normpath(os.path.join(including_dir, include))
    if os.path.exists(beside):
        rel = os.path.relpath(beside, os.path.dirname(src))
        top = rel.split(os.sep, 1)[0]
        if top == "src":
            return os.path.relpath(beside, src).split(os.sep, 1)[0]
        return top
    return None


def check(src):
    src = os.path.abspath(src)
    root = os.path.dirname(src)
    problems = []
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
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
