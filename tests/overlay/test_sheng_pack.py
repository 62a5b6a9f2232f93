"""The carried packer of sheng (assets/overlay/sheng/sheng.py): a boot image
packed anew takes its name only once whole, so a packing that fails or is
cut short leaves the old boot image as it was, and nothing that velmo's
searches would take for one."""

import importlib.util
import os
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SHENG = Path(__file__).resolve().parents[2] / "assets" / "overlay" / "sheng" / "sheng.py"


def load_sheng():
    spec = importlib.util.spec_from_file_location("sheng", SHENG)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Pack(unittest.TestCase):
    def setUp(self):
        self.sheng = load_sheng()
        self.dir = tempfile.TemporaryDirectory(prefix="velmo-pack-")
        self.folder = Path(self.dir.name)
        self.target = self.folder / "boot.img"
        self.target.write_bytes(b"the boot image before")
        self.firmware = self.folder / "firmware.efi"
        self.payload = self.folder / "payload.img"
        self.firmware.write_bytes(b"fw")
        self.payload.write_bytes(b"payload")

    def tearDown(self):
        self.dir.cleanup()

    # A stand-in for mkbootimg: writes `written` to its --output, then runs `then`.
    def mkbootimg(self, written, then="exit 0"):
        tool = self.folder / "mkbootimg"
        tool.write_text("#!/bin/sh\n"
                        "while [ \"$1\" != --output ]; do shift; done\n"
                        f"printf '%s' '{written}' > \"$2\"\n" + then + "\n")
        tool.chmod(0o755)
        return tool

    def names(self):
        return sorted(p.name for p in self.folder.iterdir())

    def test_a_whole_pack_replaces_the_image(self):
        tool = self.mkbootimg("the new boot image")
        self.sheng.pack(tool, self.firmware, self.payload, "cmdline", self.target)
        self.assertEqual(self.target.read_bytes(), b"the new boot image")
        self.assertEqual(stat.S_IMODE(self.target.stat().st_mode), 0o644)
        self.assertEqual(self.names(), ["boot.img", "firmware.efi", "mkbootimg", "payload.img"])

    def test_a_failed_pack_leaves_the_image_and_nothing_beside_it(self):
        tool = self.mkbootimg("half of it", "exit 3")
        with self.assertRaises(self.sheng.Failure):
            self.sheng.pack(tool, self.firmware, self.payload, "cmdline", self.target)
        self.assertEqual(self.target.read_bytes(), b"the boot image before")
        self.assertEqual(self.names(), ["boot.img", "firmware.efi", "mkbootimg", "payload.img"])

    def test_a_pack_cut_short_leaves_the_image(self):
        # The packer is killed while its output is half written.
        tool = self.mkbootimg("half of it", "kill -9 $PPID")
        script = ("import importlib.util, sys\n"
                  f"spec = importlib.util.spec_from_file_location('sheng', {str(SHENG)!r})\n"
                  "m = importlib.util.module_from_spec(spec); spec.loader.exec_module(m)\n"
                  "m.pack(*[__import__('pathlib').Path(a) for a in sys.argv[1:4]], 'cmdline', "
                  "__import__('pathlib').Path(sys.argv[4]))\n")
        done = subprocess.run([sys.executable, "-B", "-c", script, str(tool), str(self.firmware),
                               str(self.payload), str(self.target)], check=False)
        self.assertEqual(done.returncode, -9)
        self.assertEqual(self.target.read_bytes(), b"the boot image before")
        # What is left is a hidden temporary file, never a boot.img.
        for name in self.names():
            if name not in ("boot.img", "firmware.efi", "mkbootimg", "payload.img"):
                self.assertTrue(name.startswith(".boot.img.") and name.endswith(".tmp"), name)


if __name__ == "__main__":
    unittest.main()
