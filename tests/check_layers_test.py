#!/usr/bin/python3
"""The layer check against the real tree with one include planted at a time:
each forbidden kind is refused, naming the file and line, and the allowed
kinds pass."""

import os
import shutil
import tempfile
import unittest

import check_layers

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# (file the include is planted in, the include line): each must be refused.
FORBIDDEN = [
    ("src/engine/core/output.cpp", '#include "engine/phone/boot.h"'),
    ("src/engine/core/output.cpp", "#include <engine/server/download.h>"),
    ("src/engine/core/output.cpp", '#include "../phone/boot.h"'),
    ("src/engine/core/output.cpp", '#include "engine/core/../phone/boot.h"'),
    ("src/engine/core/output.cpp", "#include <assets/../src/engine/phone/boot.h>"),
    ("src/engine/core/output.cpp", "#include <src/engine/server/download.h>"),
    ("src/engine/core/context.h", '#include "engine/bootmenu/editor.h"'),
    ("src/engine/core/context.h", '#include "cli/dispatch.h"'),
    ("src/engine/phone/boot.cpp", '#include "engine/build/doctor.h"'),
    ("src/engine/phone/boot.cpp", "#include <engine/server/release.h>"),
    ("src/engine/phone/boot.cpp", '#include "engine/bootmenu/writer.h"'),
    ("src/engine/build/doctor.cpp", '#include "engine/phone/boot.h"'),
    ("src/engine/build/doctor.cpp", '#include "engine/server/download.h"'),
    ("src/engine/server/release.cpp", '#include "engine/phone/install.h"'),
    ("src/engine/server/release.cpp", '#include "engine/build/overlay.h"'),
    ("src/engine/bootmenu/command.cpp", '#include "engine/phone/boot.h"'),
    ("src/engine/bootmenu/command.cpp", '#include "engine/server/download.h"'),
    ("src/engine/build/overlay.cpp", '#include "gui/pages/app.h"'),
    ("src/records/device.cpp", '#include "engine/core/context.h"'),
    ("src/records/device.cpp", "#include <engine/core/output.h>"),
    ("src/platform/fs.cpp", '#include "records/device.h"'),
    ("src/platform/fs.cpp", '#include "velmo_version.h"'),
    ("src/gui/toolkit/widgets.cpp", '#include "engine/core/output.h"'),
    ("src/gui/toolkit/widgets.cpp", '#include "gui/pages/app.h"'),
    ("src/gui/jobs/runner.cpp", '#include "gui/toolkit/widgets.h"'),
    ("src/gui/jobs/runner.cpp", '#include "cli/dispatch.h"'),
    ("src/gui/pages/app.cpp", "#include <cli/startup.h>"),
    ("src/cli/dispatch.cpp", '#include "gui/pages/app.h"'),
]

# Includes each layer may make.
ALLOWED = [
    ("src/engine/bootmenu/command.cpp", '#include "engine/build/overlay.h"'),
    ("src/engine/phone/boot.cpp", "#include <engine/core/output.h>"),
    ("src/cli/dispatch.cpp", '#include "engine/server/release.h"'),
    ("src/gui/jobs/runner.cpp", '#include "engine/phone/flash_root.h"'),
    ("src/gui/pages/app.cpp", '#include "engine/core/root_partition.h"'),
    ("src/gui/toolkit/widgets.cpp", '#include "gui/jobs/repaint.h"'),
    ("src/engine/core/output.cpp", '#include "payload.h"'),
    ("src/engine/core/output.cpp", '#include "engine/phone/../core/payload.h"'),
    ("src/engine/core/output.cpp", "#include <fmt/format.h>"),
    ("src/engine/core/output.cpp", '#include "assets/assets.h"'),
]


class PlantedIncludes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        shutil.copytree(os.path.join(ROOT, "src"), os.path.join(self.tmp, "src"))
        shutil.copytree(os.path.join(ROOT, "assets"), os.path.join(self.tmp, "assets"))
        self.src = os.path.join(self.tmp, "src")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def plant(self, rel, line):
        path = os.path.join(self.tmp, rel)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        lines.insert(1, line)
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))

    def remove(self, rel, line):
        path = os.path.join(self.tmp, rel)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        lines.remove(line)
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(check_layers.check(self.src), [])

    def test_each_forbidden_include_is_refused_where_it_stands(self):
        for rel, line in FORBIDDEN:
            with self.subTest(file=rel, include=line):
                self.plant(rel, line)
                problems = check_layers.check(self.src)
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(rel + ":2: #include "), problems[0])
                self.remove(rel, line)

    def test_allowed_includes_pass(self):
        for rel, line in ALLOWED:
            with self.subTest(file=rel, include=line):
                self.plant(rel, line)
                self.assertEqual(check_layers.check(self.src), [])
                self.remove(rel, line)

    def test_the_entry_point_alone_may_name_the_window(self):
        self.assertEqual(check_layers.check(self.src), [])
        self.plant("src/cli/startup.cpp", '#include "gui/pages/window.h"')
        self.assertEqual(len(check_layers.check(self.src)), 1)

    def test_a_folder_without_a_rule_and_a_file_beside_the_rooms_fail(self):
        os.makedirs(os.path.join(self.src, "helpers"))
        os.makedirs(os.path.join(self.src, "engine", "extra"))
        with open(os.path.join(self.src, "engine", "loose.cpp"), "w") as f:
            f.write("")
        problems = check_layers.check(self.src)
        self.assertEqual(len(problems), 3, problems)
        self.assertTrue(any(p.startswith("src/helpers: no layer rule") for p in problems))
        self.assertTrue(any(p.startswith("src/engine/extra: no layer rule") for p in problems))
        self.assertTrue(any(p.startswith("src/engine/loose.cpp: not in a room") for p in problems))


if __name__ == "__main__":
    unittest.main()
