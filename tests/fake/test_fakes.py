#!/usr/bin/env python3
"""Checks of the fake phone and the test build server themselves.

Run: python3 -m unittest discover -s tests/fake -p 'test_*.py' -v
"""

import concurrent.futures
import hashlib
import http.client
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fakephone  # noqa: E402

MiB = 1 << 20


def sha_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def q(text):
    """Single-quotes a text for the phone's shell."""
    return "'" + text.replace("'", "'\\''") + "'"


class PhoneCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.state = os.path.join(self.dir, "state.json")
        self.log = os.path.join(self.dir, "calls.jsonl")
        self.env = fakephone.env(self.state)
        self.env.pop("FAKE_PHONE_LOG", None)

    def tearDown(self):
        self.tmp.cleanup()

    def setup_phones(self, *phones, **top):
        fakephone.init(self.state, phones, log=self.log, **top)

    def run_tool(self, tool, *args):
        exe = fakephone.ADB if tool == "adb" else fakephone.FASTBOOT
        p = subprocess.run([exe, *args], env=self.env, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=30)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def file(self, name, size, seed=b"x"):
        path = os.path.join(self.dir, name)
        block = hashlib.sha256(seed).digest() * 32
        with open(path, "wb") as f:
            left = size
            while left > 0:
                f.write(block[:left])
                left -= len(block[:left])
        return path


class DeviceLists(PhoneCase):
    def test_each_mode_shows_in_the_right_list(self):
        self.setup_phones(
            fakephone.make_phone("A1", "device"), fakephone.make_phone("B2", "recovery"),
            fakephone.make_phone("C3", "unauthorized"), fakephone.make_phone("D4", "fastboot"),
            fakephone.make_phone("E5", "offline"), fakephone.make_phone("F6", None),
            fakephone.make_phone("G7", "rebooting", polls_left=-1))
        self.assertEqual(self.run_tool("adb", "devices"), (
            0, "List of devices attached\nA1\tdevice\nB2\trecovery\nC3\tunauthorized\n"
               "E5\toffline\n\n", ""))
        self.assertEqual(self.run_tool("fastboot", "devices"), (0, "D4\tfastboot\n", ""))

    def test_banner_only_until_the_server_runs(self):
        self.setup_phones(fakephone.make_phone("A1", "device"), adb_banner="stdout")
        _, first, _ = self.run_tool("adb", "devices")
        _, second, _ = self.run_tool("adb", "devices")
        self.assertTrue(first.startswith("* daemon not running; starting now at tcp:5037\n"
                                         "* daemon started successfully\nList of devices"))
        self.assertEqual(second, "List of devices attached\nA1\tdevice\n\n")

    def test_verbatim_listings_keep_their_bytes(self):
        text = b"* daemon started\r\nList of devices attached\r\nAB\xff\tdevice\r\n\r\n"
        self.setup_phones(adb_devices_text_hex=text.hex(), fastboot_devices_text="X fastboot\nY recovery\n")
        p = subprocess.run([fakephone.ADB, "devices"], env=self.env, capture_output=True)
        self.assertEqual(p.stdout, text)
        self.assertEqual(self.run_tool("fastboot", "devices"), (0, "X fastboot\nY recovery\n", ""))

    def test_no_state_variable_is_an_error_not_an_empty_phone(self):
        del self.env["FAKE_PHONE_STATE"]
        rc, out, err = self.run_tool("fastboot", "devices")
        self.assertEqual((rc, out), (2, ""))
        self.assertIn("FAKE_PHONE_STATE", err)


class Hold(PhoneCase):
    def test_a_held_call_waits_for_its_file_then_answers_and_others_go_on(self):
        self.setup_phones(fakephone.make_phone("F1", "fastboot"), hold={"fastboot devices": "go"})
        p = subprocess.Popen([fakephone.FASTBOOT, "devices"], env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            waiting = os.path.join(self.dir, "go.waiting")
            deadline = time.monotonic() + 120
            while not os.path.exists(waiting) and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertTrue(os.path.exists(waiting))
            # Other calls are answered meanwhile; the held one is not done.
            self.assertEqual(self.run_tool("adb", "devices")[0], 0)
            self.assertIsNone(p.poll())
            with open(os.path.join(self.dir, "go"), "w"):
                pass
            out, err = p.communicate(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual((p.returncode, out, err), (0, b"F1\tfastboot\n", b""))
        with open(self.log, encoding="utf-8") as f:
            self.assertEqual([json.loads(line)["tool"] for line in f], ["adb", "fastboot"])


class Hang(PhoneCase):
    def test_a_hung_call_holds_a_grandchild_in_its_group_and_others_go_on(self):
        self.setup_phones(fakephone.make_phone("A1", "device"), hang={"adb devices": 600})
        p = subprocess.Popen([fakephone.ADB, "devices"], env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            record = None
            deadline = time.monotonic() + 120
            while record is None and time.monotonic() < deadline:
                if os.path.exists(self.log):
                    with open(self.log, encoding="utf-8") as f:
                        for line in f:
                            if '"hang"' in line:
                                record = json.loads(line)
                if record is None:
                    time.sleep(0.01)
            self.assertIsNotNone(record)
            self.assertEqual((record["argv"], record["hang"], record["pid"]), (["devices"], 600, p.pid))
            self.assertEqual(os.getpgid(record["grandchild"]), p.pid)
            # Other calls are answered meanwhile.
            self.assertEqual(self.run_tool("fastboot", "devices"), (0, "", ""))
            # Ending only the hung call leaves its output open.
            p.kill()
            p.wait()
            self.assertEqual(select.select([p.stdout], [], [], 0)[0], [])
        finally:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.assertEqual(p.stdout.read(), b"")
        p.stdout.close()
        p.stderr.close()


class Getvar(PhoneCase):
    def test_answers_and_failures(self):
        self.setup_phones(fakephone.make_phone(
            "S1", product="sheng", unlocked="no", partitions={"userdata": 8 << 30, "boot_a": 64 * MiB},
            vars={"partition-size:broken": "FAILED (remote: 'bad')", "serialno": None}))
        done = "Finished. Total time: 0.001s\n"
        missing = lambda name: ("%-50s FAILED (remote: 'GetVar Variable Not found')\n"
                                "fastboot: error: Command failed\n" % ("getvar:" + name))
        cases = [
            ("product", 0, "product: sheng\n" + done),
            ("unlocked", 0, "unlocked: no\n" + done),
            ("partition-size:userdata", 0, "partition-size:userdata: 0x200000000\n" + done),
            ("partition-size:broken", 0, "partition-size:broken: FAILED (remote: 'bad')\n" + done),
            ("has-slot:boot", 0, "has-slot:boot: yes\n" + done),
            ("has-slot:userdata", 0, "has-slot:userdata: no\n" + done),
            ("partition-size:system", 1, missing("partition-size:system")),
            ("serialno", 1, missing("serialno")),
        ]
        for name, rc, err in cases:
            with self.subTest(name=name):
                self.assertEqual(self.run_tool("fastboot", "getvar", name), (rc, "", err))

    def test_verbatim_answers(self):
        self.setup_phones(fakephone.make_phone("S1", getvar_raw={
            "unlocked": "unlocked : no\nunlocked: yes\n",
            "product": {"stdout": "product: a\n", "stderr": "fastboot: error: x\n", "exit": 1}}))
        self.assertEqual(self.run_tool("fastboot", "getvar", "unlocked"),
                         (0, "", "unlocked : no\nunlocked: yes\n"))
        self.assertEqual(self.run_tool("fastboot", "getvar", "product"),
                         (1, "product: a\n", "fastboot: error: x\n"))

    def test_absent_unlocked_gives_no_answer_line_and_prefix_is_optional(self):
        self.setup_phones(fakephone.make_phone("S1", product="sheng", bootloader_prefix=True))
        rc, _, err = self.run_tool("fastboot", "getvar", "unlocked")
        self.assertEqual(rc, 1)
        self.assertNotIn("unlocked:", err)
        self.assertEqual(self.run_tool("fastboot", "getvar", "product")[2],
                         "(bootloader) product: sheng\nFinished. Total time: 0.001s\n")

    def test_no_phone_in_fastboot_fails_without_waiting_forever(self):
        self.setup_phones(fakephone.make_phone("A1", "device"))
        self.assertEqual(self.run_tool("fastboot", "getvar", "product"),
                         (1, "", "< waiting for any device >\n"))


class BootFlashReboot(PhoneCase):
    def test_refused_once_then_boots_and_leaves_fastboot(self):
        img = self.file("boot.img", 3 * MiB + 5)
        self.setup_phones(fakephone.make_phone("S1", product="sheng", refuse_boot=True,
                                               after_boot="recovery"))
        rc, _, err = self.run_tool("fastboot", "boot", img)
        self.assertEqual(rc, 1)
        self.assertEqual(err, "%-50s OKAY [  0.001s]\n%-50s FAILED (remote: 'unknown command')\n"
                         "fastboot: error: Command failed\n" % ("Sending 'boot.img' (3072 KB)", "Booting"))
        rc, _, err = self.run_tool("fastboot", "boot", img)
        self.assertEqual(rc, 0)
        self.assertTrue(err.endswith("OKAY [  0.001s]\nFinished. Total time: 0.001s\n"))
        phone = fakephone.phone(self.state)
        self.assertEqual(phone["mode"], "recovery")
        self.assertEqual(phone["booted"][0]["size"], 3 * MiB + 5)
        self.assertEqual(fakephone.call_lines(self.log),
                         ["fastboot boot " + img, "fastboot boot " + img])
        self.assertEqual([c["exit"] for c in fakephone.read_calls(self.log)], [1, 0])

    def test_reboot_to_bootloader_takes_the_configured_polls(self):
        for starter in (("adb", "-s", "S1", "reboot", "bootloader"),
                        ("fastboot", "reboot", "bootloader")):
            with self.subTest(starter=starter[0]):
                mode = "device" if starter[0] == "adb" else "fastboot"
                self.setup_phones(fakephone.make_phone("S1", mode, reboot_polls=3))
                self.assertEqual(self.run_tool(*starter)[0], 0)
                self.assertEqual(self.run_tool("adb", "devices")[1], "List of devices attached\n\n")
                answers = [self.run_tool("fastboot", "devices")[1] for _ in range(5)]
                self.assertEqual(answers, ["", "", "", "S1\tfastboot\n", "S1\tfastboot\n"])

    def test_flash_progress_and_failures(self):
        img = self.file("root.img", 2 * MiB + 1024)
        self.setup_phones(fakephone.make_phone(
            "S1", partitions={"userdata": 8 << 30, "super": 1 << 30}, fail_flash="super"))
        rc, _, err = self.run_tool("fastboot", "-S", "1M", "flash", "userdata", img)
        self.assertEqual(rc, 0)
        sending = [line.split("  ")[0] for line in err.splitlines() if line.startswith("Sending")]
        self.assertEqual(sending, ["Sending sparse 'userdata' 1/3 (1024 KB)",
                                   "Sending sparse 'userdata' 2/3 (1024 KB)",
                                   "Sending sparse 'userdata' 3/3 (1 KB)"])
        self.assertEqual(err.count("Writing 'userdata'"), 3)
        for part, reason in (("super", "failed to write partition"), ("vendor", "No such partition")):
            with self.subTest(part=part):
                rc, _, err = self.run_tool("fastboot", "-S", "256M", "flash", part, img)
                self.assertEqual(rc, 1)
                self.assertIn("Sending '%s' (2049 KB)" % part, err)
                self.assertIn("FAILED (remote: '%s')\nfastboot: error: Command failed\n" % reason, err)
        flashed = fakephone.phone(self.state)["flashed"]
        self.assertEqual(list(flashed), ["userdata"])
        self.assertEqual(flashed["userdata"]["sha256"], fakephone.read_calls(self.log)[0]["files"][0]["sha256"])

    def test_concurrent_polls_count_exactly(self):
        self.setup_phones(fakephone.make_phone("S1", "rebooting", polls_left=10))
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            answers = list(pool.map(lambda _: self.run_tool("fastboot", "devices")[1], range(24)))
        self.assertEqual(answers.count(""), 10)
        self.assertEqual(answers.count("S1\tfastboot\n"), 14)
        self.assertEqual(len(fakephone.read_calls(self.log)), 24)
        self.assertEqual(fakephone.phone(self.state)["mode"], "fastboot")


    def test_output_nobody_reads_changes_nothing_else(self):
        # SIGPIPE ignored, as a window's job runs its tools; both outputs
        # already closed by their reader.
        img = self.file("root.img", 3 * MiB)
        self.setup_phones(fakephone.make_phone("S1", partitions={"userdata": 8 << 30}))
        p = subprocess.Popen([fakephone.FASTBOOT, "-S", "1M", "flash", "userdata", img], env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        p.stdout.close()
        p.stderr.close()
        self.assertEqual(p.wait(30), 0)
        self.assertIn("userdata", fakephone.phone(self.state)["flashed"])
        self.assertEqual([c["exit"] for c in fakephone.read_calls(self.log)], [0])

    def test_a_call_naming_another_serial_finds_no_phone(self):
        self.setup_phones(fakephone.make_phone("S1", product="sheng"))
        self.assertEqual(self.run_tool("fastboot", "-s", "S1", "getvar", "product")[0], 0)
        self.assertEqual(self.run_tool("fastboot", "-s", "S2", "getvar", "product"),
                         (1, "", "< waiting for S2 >\n"))
        img = self.file("b.img", 100)
        self.assertEqual(self.run_tool("fastboot", "-s", "S2", "boot", img)[0], 1)
        self.assertNotIn("booted", fakephone.phone(self.state))

    def test_a_held_flash_waits_for_its_file_and_overlaps_are_logged(self):
        img = self.file("root.img", 1024)
        self.setup_phones(fakephone.make_phone("S1", partitions={"userdata": 1 << 20}, flash_hold="go"))
        first = subprocess.Popen([fakephone.FASTBOOT, "flash", "userdata", img], env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            while not fakephone.read_state(self.state).get("writing") and time.monotonic() < deadline:
                time.sleep(0.01)
            # A second write while the first holds: logged with the first's pid.
            second = subprocess.Popen([fakephone.FASTBOOT, "flash", "userdata", img], env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            while len(fakephone.read_calls(self.log)) < 2 and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertIsNone(first.poll())
        finally:
            open(os.path.join(self.dir, "go"), "w").close()
        self.assertEqual(first.wait(30), 0)
        self.assertEqual(second.wait(30), 0)
        calls = fakephone.read_calls(self.log)
        self.assertNotIn("overlaps", calls[0])
        self.assertEqual(calls[1]["overlaps"], [first.pid])
        self.assertEqual(fakephone.read_state(self.state)["writing"], [])


class AdbCommands(PhoneCase):
    def test_getprop_and_device_selection(self):
        self.setup_phones(fakephone.make_phone("A1", "device", brand="Xiaomi", model="Pad 6S Pro",
                                               product="sheng", props={"ro.boot.flash.locked": "0"}),
                          fakephone.make_phone("U2", "unauthorized"))
        cases = [
            (("-s", "A1", "shell", "getprop", "ro.product.model"), (0, "Pad 6S Pro\n", "")),
            (("-s", "A1", "shell", "getprop", "ro.product.device"), (0, "sheng\n", "")),
            (("-s", "A1", "shell", "getprop", "ro.none"), (0, "\n", "")),
            (("-s", "ZZ", "shell", "getprop", "x"), (1, "", "adb: device 'ZZ' not found\n")),
            (("shell", "getprop", "x"), (1, "", "adb: more than one device/emulator\n")),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_tool("adb", *args), expected)
        rc, out, err = self.run_tool("adb", "-s", "U2", "shell", "getprop", "x")
        self.assertEqual((rc, out), (1, ""))
        self.assertTrue(err.startswith("adb: device unauthorized.\n"))

    def test_install_records_the_package_or_fails(self):
        apk = os.path.join(self.dir, "dravenhall.apk")
        with open(apk, "wb") as f:
            f.write(b"PK\x03\x04" + b"\0" * 100)
        self.setup_phones(fakephone.make_phone("A1", "device"))
        self.assertEqual(self.run_tool("adb", "install", "-r", apk),
                         (0, "Performing Streamed Install\nSuccess\n", ""))
        self.assertEqual(fakephone.phone(self.state)["installed"][0]["size"], 104)
        self.assertTrue(fakephone.phone(self.state)["installed"][0]["zip"])
        fakephone.main(["set", self.state, "install_result=Failure [INSTALL_FAILED_TEST_ONLY]"])
        self.assertEqual(self.run_tool("adb", "install", "-r", apk), (
            1, "Performing Streamed Install\n",
            "adb: failed to install %s: Failure [INSTALL_FAILED_TEST_ONLY]\n" % apk))
        self.setup_phones()
        self.assertEqual(self.run_tool("adb", "install", "-r", apk),
                         (1, "", "adb: no devices/emulators found\n"))


class RecoveryShell(PhoneCase):
    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(self.root, "tmp"))
        self.dev = fakephone.add_block_device(self.root, "userdata", 16 * MiB)
        self.setup_phones(fakephone.make_phone("R1", "recovery", recovery_root=self.root))

    def sh(self, line):
        return self.run_tool("adb", "-s", "R1", "shell", line)

    def test_the_write_and_read_back_sequence(self):
        img = self.file("payload.img", 3 * MiB, seed=b"payload")
        digest = sha_of(img)
        tmp = "/tmp/velmo-menu-os.img"
        self.assertEqual(self.sh("readlink -f " + q("/dev/block/by-name/userdata")), (0, self.dev + "\n", ""))
        self.assertEqual(self.sh("blockdev --getsize64 " + q(self.dev)), (0, "%d\n" % (16 * MiB), ""))
        rc, out, _ = self.run_tool("adb", "-s", "R1", "push", img, tmp)
        self.assertEqual((rc, out), (0, "%s: 1 file pushed, 0 skipped. 42.0 MB/s (%d bytes in 0.001s)\n"
                                     % (img, 3 * MiB)))
        rc, _, err = self.sh("dd if=%s of=%s bs=1048576 seek=8 conv=notrunc,fsync && rm %s"
                             % (q(tmp), q(self.dev), q(tmp)))
        self.assertEqual(rc, 0, err)
        self.assertIn("3145728 bytes", err)
        self.assertFalse(os.path.exists(os.path.join(self.root, "tmp", "velmo-menu-os.img")))
        with open(os.path.join(self.root, self.dev.lstrip("/")), "rb") as f:
            f.seek(8 * MiB)
            self.assertEqual(hashlib.sha256(f.read(3 * MiB)).hexdigest(), digest)
            self.assertEqual(os.fstat(f.fileno()).st_size, 16 * MiB)
        self.assertEqual(self.sh("dd if=%s bs=1048576 skip=8 count=3 2>/dev/null | sha256sum" % q(self.dev)),
                         (0, digest + "  -\n", ""))
        self.assertEqual(fakephone.read_calls(self.log)[-1]["shell"],
                         "dd if=%s bs=1048576 skip=8 count=3 2>/dev/null | sha256sum" % q(self.dev))

    def test_writing_past_the_device_end_fails_and_rm_is_skipped(self):
        img = self.file("big.img", 2 * MiB)
        self.run_tool("adb", "-s", "R1", "push", img, "/tmp/x.img")
        rc, _, err = self.sh("dd if='/tmp/x.img' of=%s bs=1048576 seek=15 conv=notrunc,fsync && rm '/tmp/x.img'"
                             % q(self.dev))
        self.assertEqual(rc, 1)
        self.assertIn("No space left on device", err)
        self.assertTrue(os.path.exists(os.path.join(self.root, "tmp", "x.img")))
        self.assertEqual(os.path.getsize(os.path.join(self.root, self.dev.lstrip("/"))), 16 * MiB)

    def test_quoting_is_honoured_and_unquoted_text_shows(self):
        fakephone.add_block_device(self.root, "it's; rm -rf x", 1 * MiB, dev="odd")
        self.assertEqual(self.sh("readlink -f " + q("/dev/block/by-name/it's; rm -rf x")),
                         (0, "/dev/block/odd\n", ""))
        # Unquoted, the quote in the name opens a string that never closes.
        rc, out, err = self.sh("readlink -f /dev/block/by-name/it's; rm -rf x")
        self.assertEqual(rc, 2)
        self.assertIn("unterminated quote", err)
        self.assertEqual(self.sh("echo a; echo b"), (0, "a\nb\n", ""))
        for line in ("echo $(id)", "echo `id`", "rm /tmp/*", "echo ~", "sleep 1 &"):
            with self.subTest(line=line):
                rc, out, err = self.sh(line)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn("unsupported shell syntax", err)

    def test_status_expansion_head_and_the_old_protocol(self):
        self.assertEqual(self.sh("false; echo st:$?"), (0, "st:1\n", ""))
        self.assertEqual(self.sh('true && echo "st:$?"'), (0, "st:0\n", ""))
        self.assertEqual(self.sh("echo abcdef | head -c 3; echo velmo-status:$?"), (0, "abcvelmo-status:0\n", ""))
        # Without shell protocol v2: one stream, in the order written, and status 0.
        fakephone.main(["set", self.state, "shell_v1=true"])
        self.assertEqual(self.sh("blockdev --getsize64 '/nope'; echo velmo-status:$?"),
                         (0, "blockdev: /nope: No such file or directory\nvelmo-status:1\n", ""))
        self.assertEqual(self.sh("false"), (0, "", ""))

    def test_paths_stay_inside_the_phone_root(self):
        os.symlink("/etc", os.path.join(self.root, "etc-link"))
        cases = [
            ("readlink -f '/../../../etc/passwd'", (1, "", "")),
            ("cat '/etc-link/passwd'", (1, "", "cat: /etc-link/passwd: No such file or directory\n")),
            ("readlink -f '/etc-link/passwd'", (1, "", "")),
            ("readlink -f '/dev/block/by-name/nope'", (0, "/dev/block/by-name/nope\n", "")),
            ("readlink -f '/missing/dir/x'", (1, "", "")),
            ("blockdev --getsize64 '/tmp'", (1, "", "blockdev: /tmp: Inappropriate ioctl for device\n")),
            ("ls /", (127, "", "/system/bin/sh: ls: inaccessible or not found\n")),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.sh(line), expected)

    def test_corrupt_write_and_failing_commands(self):
        img = self.file("p.img", 1 * MiB, seed=b"p")
        fakephone.main(["set", self.state, "corrupt_writes=true",
                        'blockdev_answers={"/dev/block/sda1": " +1048576\\n"}',
                        'shell_fail={"sha256sum": {"status": 1, "stderr": "sha256sum: I/O error\\n"}}'])
        self.run_tool("adb", "-s", "R1", "push", img, "/tmp/p.img")
        self.assertEqual(self.sh("dd if='/tmp/p.img' of='/dev/block/sda1' bs=1048576 seek=0 "
                                 "conv=notrunc,fsync 2>/dev/null")[0], 0)
        self.assertEqual(self.sh("dd if='/dev/block/sda1' bs=1048576 count=1 2>/dev/null | sha256sum"),
                         (1, "", "sha256sum: I/O error\n"))
        fakephone.main(["set", self.state, "shell_fail={}"])
        _, out, _ = self.sh("dd if='/dev/block/sda1' bs=1048576 count=1 2>/dev/null | sha256sum")
        self.assertNotEqual(out.split()[0], sha_of(img))
        self.assertEqual(self.sh("blockdev --getsize64 '/dev/block/sda1'"), (0, " +1048576\n", ""))


class HelperCli(PhoneCase):
    def test_init_and_calls_from_the_command_line(self):
        cli = [sys.executable, os.path.join(HERE, "fakephone.py")]
        subprocess.run(cli + ["init", self.state, "--serial", "X9", "--mode", "fastboot",
                              "--product", "sheng", "--unlocked", "yes",
                              "--partition", "userdata=2G", "--refuse-boot", "--reboot-polls", "2",
                              "--log", self.log], check=True)
        phone = fakephone.phone(self.state)
        self.assertEqual((phone["serial"], phone["refuse_boot"], phone["reboot_polls"],
                          phone["partitions"]), ("X9", 1, 2, {"userdata": 2 << 30}))
        self.run_tool("fastboot", "devices")
        self.run_tool("fastboot", "getvar", "partition-size:userdata")
        out = subprocess.run(cli + ["calls", self.log], check=True, capture_output=True, text=True).stdout
        self.assertEqual(out, "fastboot devices\nfastboot getvar partition-size:userdata\n")
        out = subprocess.run(cli + ["env", self.state], check=True, capture_output=True, text=True).stdout
        self.assertIn("VELMO_ADB=%s\n" % fakephone.ADB, out)


class BuildServer(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "www")
        os.makedirs(os.path.join(self.root, "dl", "sheng", "b"))
        self.body = os.urandom(300_000)
        with open(os.path.join(self.root, "dl", "sheng", "b", "boot.img"), "wb") as f:
            f.write(self.body)
        with open(os.path.join(self.root, "dl", "sheng", "index.toml"), "w") as f:
            f.write("[[build]]\n")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
            p.stdout.close()
        self.tmp.cleanup()

    def start(self, *args):
        p = subprocess.Popen([sys.executable, os.path.join(HERE, "build_server.py"), self.root, *args],
                             stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.procs.append(p)
        ready, _, _ = select.select([p.stdout], [], [], 60)
        self.assertTrue(ready, "no PORT line")
        line = p.stdout.readline().decode()
        self.assertRegex(line, r"^PORT [0-9]+\n$")
        return p, int(line.split()[1])

    def get(self, port, path):
        """(status, headers, body bytes received, error) without following redirects."""
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("GET", path)
        r = conn.getresponse()
        got, error = b"", None
        try:
            got = r.read()
        except http.client.IncompleteRead as e:
            got, error = e.partial, "IncompleteRead"
        except ConnectionResetError:
            error = "ConnectionResetError"
        conn.close()
        return r.status, dict(r.getheaders()), got, error

    def test_serves_files_and_faults(self):
        img = "/dl/sheng/b/boot.img"
        _, port = self.start("--fault", "/dl/short.img=short:1000", "--fault", "/dl/missing=404",
                             "--fault", "/dl/x/*=reset:4096", "--fault", "/dl/r=redirect:/dl/sheng/index.toml",
                             "--fault", img + "=extra:7@1", "--fault", "/dl/e=status:503")
        source = os.path.join(self.root, "dl", "sheng", "b", "boot.img")
        os.makedirs(os.path.join(self.root, "dl", "x"))
        os.link(source, os.path.join(self.root, "dl", "short.img"))
        os.link(source, os.path.join(self.root, "dl", "x", "b.img"))

        status, headers, got, _ = self.get(port, img)
        self.assertEqual((status, headers["Content-Length"], got), (200, "300007", self.body + b"\xa5" * 7))
        self.assertEqual(self.get(port, img)[2], self.body)  # the fault was for one request only
        status, headers, got, error = self.get(port, "/dl/short.img")
        self.assertEqual((status, headers["Content-Length"], got, error),
                         (200, "300000", self.body[:1000], "IncompleteRead"))
        status, _, got, error = self.get(port, "/dl/x/b.img")
        self.assertEqual((status, len(got) <= 4096, error is not None), (200, True, True))
        self.assertEqual(self.get(port, "/dl/missing")[0], 404)
        self.assertEqual(self.get(port, "/dl/e")[0], 503)
        status, headers, _, _ = self.get(port, "/dl/r")
        self.assertEqual((status, headers["Location"]), (302, "/dl/sheng/index.toml"))
        with urllib.request.urlopen("http://127.0.0.1:%d/dl/r" % port, timeout=10) as r:
            self.assertEqual(r.read(), b"[[build]]\n")
        for path in ("/dl/../../../etc/passwd", "/dl/sheng", "/nothing", "/dl/%2e%2e/%2e%2e/etc/passwd"):
            with self.subTest(path=path):
                self.assertEqual(self.get(port, path)[0], 404)

    def test_stall_and_faults_file_reload(self):
        faults = os.path.join(self.tmp.name, "faults.json")
        with open(faults, "w") as f:
            json.dump({"/dl/sheng/b/boot.img": {"fault": "stall", "bytes": 500, "seconds": 1.0}}, f)
        log = os.path.join(self.tmp.name, "req.jsonl")
        _, port = self.start("--faults", faults, "--log", log)
        started = time.monotonic()
        self.assertEqual(self.get(port, "/dl/sheng/b/boot.img")[2], self.body)
        self.assertGreaterEqual(time.monotonic() - started, 1.0)
        with open(faults, "w") as f:
            json.dump({"/dl/sheng/index.toml": "404"}, f)
        os.utime(faults, ns=(time.time_ns(), time.time_ns() + 10_000_000))
        self.assertEqual(self.get(port, "/dl/sheng/index.toml")[0], 404)
        self.assertEqual(self.get(port, "/dl/sheng/b/boot.img")[2], self.body)
        # The stall went with the old file: the log tells which fault each
        # request was given.
        with open(log) as f:
            records = [json.loads(line) for line in f]
        self.assertEqual([(r["path"], r["status"], r["fault"], r["sent"]) for r in records], [
            ("/dl/sheng/b/boot.img", 200, "stall", 300_000),
            ("/dl/sheng/index.toml", 404, "status", 4),
            ("/dl/sheng/b/boot.img", 200, None, 300_000)])

    def test_hold_sends_the_rest_once_the_flag_exists(self):
        _, port = self.start("--fault", "/dl/sheng/b/boot.img=hold:1000:go")
        conn = socket.create_connection(("127.0.0.1", port), timeout=30)
        conn.sendall(b"GET /dl/sheng/b/boot.img HTTP/1.1\r\nHost: x\r\n\r\n")
        reply = b""
        while not reply.endswith(self.body[:1000]):
            block = conn.recv(65536)
            self.assertTrue(block, "closed before the held bytes")
            reply += block
        # Held: nothing more is on its way.
        self.assertEqual(select.select([conn], [], [], 0)[0], [])
        with open(os.path.join(self.root, "go"), "w"):
            pass
        while True:
            block = conn.recv(65536)
            if not block:
                break
            reply += block
        conn.close()
        self.assertTrue(reply.endswith(b"\r\n\r\n" + self.body))

    def test_stops_when_idle_and_on_sigterm(self):
        p, _ = self.start("--idle-timeout", "1")
        self.assertEqual(p.wait(timeout=10), 0)
        p, port = self.start()
        self.assertEqual(self.get(port, "/dl/sheng/index.toml")[0], 200)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
