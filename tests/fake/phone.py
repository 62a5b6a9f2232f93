#!/usr/bin/env python3
"""Fake phone behind the `adb` and `fastboot` wrappers of this folder.

The program under test runs the wrappers through VELMO_ADB / VELMO_FASTBOOT;
the wrappers read and update one JSON state file named by FAKE_PHONE_STATE.
Nothing here talks to a real phone or starts a daemon.

State file (every key optional unless marked):

  {
    "log": "calls.jsonl",          # call log; env FAKE_PHONE_LOG wins; default
                                   # "<state path>.log"; relative = beside the state
    "adb_banner": "stdout",        # "stdout" | "stderr": print the two "* daemon ..."
                                   # lines on the first adb call (until kill-server)
    "adb_devices_text": "...",     # printed verbatim by `adb devices` instead of the list
    "fastboot_devices_text": "...",# same for `fastboot devices`
    "fastboot_version": "...",     # whole stdout of `fastboot --version`
                                   # (each of these three also as "<key>_hex": bytes in hex,
                                   # for output that is not UTF-8)
    "hang": {"adb devices": 600},  # calls (tool and arguments joined by blanks, as
                                   # logged) that never answer: logged at once with
                                   # "hang", "pid" and "grandchild", then the call
                                   # sleeps that long holding a grandchild in its
                                   # process group that keeps its output open (ending
                                   # only the call leaves the output open), prints
                                   # nothing and exits 1
    "hold": {"adb devices": "go"}, # calls (as logged) that wait, before they take the
                                   # state, until that file exists (relative = beside
                                   # the state; at most 120 s), then answer as any
                                   # other; each writes "<file>.waiting" as it begins
                                   # to wait
    "fastboot_wait_seconds": 0,    # how long a fastboot command that finds no phone
                                   # waits after "< waiting for any device >" before
                                   # exiting 1 (the real tool waits forever)
    "phones": [                    # in "devices" order
      {
        "serial": "FAKE0001",      # required
        "mode": "fastboot",        # "fastboot" | "device" | "recovery" | "unauthorized"
                                   # | "offline" | "sideload" | "rebooting" | "absent"
                                   # (null or missing = absent: not listed anywhere)
        "fastboot_state": "fastboot", # state word `fastboot devices` prints for it
        "product": "sheng",        # getvar product and ro.product.device; missing = no answer
        "brand": "Xiaomi", "model": "Pad 6S Pro", "android": "14",
        "flash_locked": "0", "verifiedbootstate": "orange",
                                   # ro.product.brand / .model / ro.build.version.release /
                                   # ro.boot.flash.locked / ro.boot.verifiedbootstate
        "props": {"name": "value"},# more getprop answers (win over the fields above)
        "unlocked": "yes",         # getvar unlocked; missing = FAILED line, no answer
        "bootloader_prefix": false,# true: getvar answers as "(bootloader) name: value"
        "vars": {"name": "value"}, # getvar values, win over the fields; null = no answer
        "getvar_raw": {"name": "text on stderr"}, # or {"stdout": .., "stderr": .., "exit": 0}
                                   # ("stdout_hex"/"stderr_hex" too): the whole output of
                                   # `getvar name`, verbatim
        "partitions": {"userdata": 123456}, # bytes; getvar partition-size:<p> "0x<hex>",
                                   # partition-type:<p>, has-slot:<p> ("yes" when <p>_a exists)
        "partition_types": {"userdata": "f2fs"}, # getvar partition-type:<p> (default raw)
        "slot": "a",               # getvar current-slot; slot-count 2
        "bootloader_version": "fake-1.0", # getvar version-bootloader
        "max_download": 268435456, # getvar max-download-size
        "refuse_boot": 1,          # boot attempts still to refuse (true = 1); decremented
        "boot_error": "unknown command",
        "after_boot": null,        # mode after a boot that works (default absent)
        "fail_flash": ["super"],   # partitions whose write answers FAILED (a string works too)
        "flash_error": "failed to write partition",
        "sparse_chunk": 1048576,   # flash chunk size; default the -S value, else max_download
        "flash_delay": 0.0,        # seconds before each flash progress line
        "flash_hold": "release",   # a flash waits after its first progress line until
                                   # this file exists (relative = beside the state; at
                                   # most 600 s, past the tests' deadlines). While a
                                   # flash runs the state lists it in "writing"; a
                                   # flash that starts while another runs logs the
                                   # other's pid in "overlaps"
        "reboot_polls": 0,         # `fastboot devices` polls answered empty after a reboot
                                   # into the bootloader (adb or fastboot); -1 = never back
        "polls_left": 0,           # (runtime) polls still to answer empty while "rebooting";
                                   # a phone that starts "rebooting" without it uses reboot_polls
        "after_reboot": "device",  # mode after a plain reboot
        "install_result": "Success", # anything else: adb install fails with that text
        "recovery_root": "root",   # host folder standing for the phone's "/"; relative =
                                   # beside the state; /dev/block/* files in it are block
                                   # devices (fixed size); symlinks in it are phone links
        "blockdev_answers": {"/dev/block/sda1": " +1048576\n"}, # raw blockdev output
        "shell_fail": {"dd": {"status": 1, "stderr": "dd: I/O error\n"}},
        "shell_v1": false,         # an adbd without shell protocol v2: `adb shell` exits 0
                                   # whatever the command did, its stderr joins stdout
        "corrupt_writes": false,   # dd into a block device flips the first byte written
        "push_error": "...",       # adb push fails with this text
        # (top level) "after_push": {"phones": [...]}: keys put into the state once a
        #                            push has worked, then dropped (a phone swapped
        #                            while an image was on its way)
        # written by the fake:
        "booted":    [{"path", "size", "sha256"}],
        "flashed":   {"<partition>": {"path", "size", "sha256"}},
        "installed": [{"path", "size", "sha256", "zip"}]
      }
    ]
  }

Call log: one JSON object per line and per invocation, appended when the call
ends: {"tool": "adb"|"fastboot", "argv": [...], "exit": N, "time": seconds,
"shell": "<joined command line>" (adb shell only), "files": [{"path", "size",
"sha256"} | {"path", "missing": true}] (boot, flash, push, install)}.
Arguments that are not UTF-8 are logged with U+FFFD and in "argv_hex".

Phone shell: `adb shell` joins its arguments with blanks, like adb, and this
module parses the line itself (single and double quotes, backslash, &&, ||,
;, |, and the redirections >, >>, <, 2>/dev/null, 2>&1). Expansions, globs,
comments and sub-shells are refused with status 2, so an unquoted text shows
up in a test instead of being run; the one expansion is `$?`, bare or in
double quotes (the status of the last pipeline). Commands: readlink,
blockdev, dd, sha256sum, head (-c N), rm, getprop, cat, echo, mkdir, true,
false. Paths never leave
recovery_root: symlinks are resolved as phone paths.
"""

import errno
import fcntl
import hashlib
import json
import os
import posixpath
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

ADB_MODES = ("device", "recovery", "unauthorized", "offline", "sideload")
DEFAULT_MAX_DOWNLOAD = 0x10000000


class Out:
    """Collects output so it is written after the state lock is released."""

    def __init__(self):
        self.events = []

    def o(self, text):
        self.events.append(("out", text, 0.0))

    def e(self, text):
        self.events.append(("err", text, 0.0))

    def pause(self, seconds):
        if seconds and seconds > 0:
            self.events.append(("pause", "", float(seconds)))

    def hold(self, path):
        self.events.append(("hold", path, 600.0))

    def replay(self):
        for kind, data, seconds in self.events:
            if kind == "pause":
                time.sleep(seconds)
                continue
            if kind == "hold":
                deadline = time.monotonic() + seconds
                while not os.path.exists(data) and time.monotonic() < deadline:
                    time.sleep(0.02)
                continue
            stream = sys.stdout.buffer if kind == "out" else sys.stderr.buffer
            if isinstance(data, str):
                data = data.encode("utf-8", "surrogateescape")
            try:
                stream.write(data)
                stream.flush()
            except BrokenPipeError:
                # As the real tools do with SIGPIPE ignored (a job whose window
                # closed): the output is lost, the work and its status are not.
                # Later writes, and the flush at exit, go nowhere.
                null = os.open(os.devnull, os.O_WRONLY)
                os.dup2(null, stream.fileno())
                os.close(null)


class Call:
    def __init__(self, tool, argv, state, state_dir):
        self.tool = tool
        self.argv = argv
        self.state = state
        self.state_dir = state_dir
        self.out = Out()
        self.log_extra = {}
        self.writer = False  # listed in the state's "writing" until it ends

    def note_file(self, path):
        self.log_extra.setdefault("files", []).append(file_info(path))


def file_info(path):
    try:
        h = hashlib.sha256()
        size = 0
        with open(path, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                size += len(block)
                h.update(block)
        return {"path": text(path), "size": size, "sha256": h.hexdigest()}
    except OSError:
        return {"path": text(path), "missing": True}


def text(s):
    return s.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def raw(obj, key):
    """obj[key] as text, or obj[key + "_hex"] as bytes (for output that is not UTF-8)."""
    if key + "_hex" in obj:
        return bytes.fromhex(obj[key + "_hex"])
    return obj.get(key)


def mode_of(phone):
    m = phone.get("mode")
    return "absent" if m in (None, "", "absent") else m


def phones(state):
    return [p for p in state.get("phones", []) if isinstance(p, dict)]


def parse_size(value):
    """Number with an optional k/m/g suffix (powers of 1024), as fastboot -S and dd take."""
    v = value.strip()
    mult = 1
    suffixes = {"c": 1, "w": 2, "b": 512, "k": 1024, "m": 1024 ** 2, "g": 1024 ** 3}
    if v and v[-1].lower() in suffixes and not v[-1].isdigit():
        mult = suffixes[v[-1].lower()]
        v = v[:-1]
    if not v.isdigit():
        raise ValueError(value)
    return int(v) * mult


# ---------------------------------------------------------------- fastboot

def fb_status(out, message):
    out.e("%-50s " % message)


def fb_okay(out):
    out.e("OKAY [  0.001s]\n")


def fb_failed(out, error):
    out.e("FAILED (remote: '%s')\n" % error)
    out.e("fastboot: error: Command failed\n")
    return 1


def fb_finished(out):
    out.e("Finished. Total time: 0.001s\n")
    return 0


def fastboot_var(phone, name):
    """The value the bootloader gives for a variable, or None."""
    vars_ = phone.get("vars") or {}
    if name in vars_:
        v = vars_[name]
        return None if v is None else str(v)
    parts = phone.get("partitions") or {}
    if name == "product":
        v = phone.get("product")
        return None if v is None else str(v)
    if name == "unlocked":
        v = phone.get("unlocked")
        return None if v is None else str(v)
    if name == "serialno":
        return str(phone.get("serial", ""))
    if name.startswith("partition-size:"):
        p = name[len("partition-size:"):]
        return "0x%x" % int(parts[p]) if p in parts else None
    if name.startswith("partition-type:"):
        p = name[len("partition-type:"):]
        return (phone.get("partition_types") or {}).get(p, "raw") if p in parts else None
    if name.startswith("has-slot:"):
        p = name[len("has-slot:"):]
        if p + "_a" in parts:
            return "yes"
        return "no" if p in parts else None
    if name == "current-slot":
        return phone.get("slot")
    if name == "slot-count":
        return "2" if phone.get("slot") else None
    if name == "max-download-size":
        return "0x%x" % int(phone.get("max_download", DEFAULT_MAX_DOWNLOAD))
    if name == "is-userspace":
        return "no"
    if name == "secure":
        return "yes"
    if name == "version-bootloader":
        return str(phone.get("bootloader_version", "fake-1.0"))
    return None


def all_var_names(phone):
    names = ["version-bootloader", "product", "serialno", "secure", "unlocked",
             "max-download-size", "current-slot", "slot-count", "is-userspace"]
    for p in sorted(phone.get("partitions") or {}):
        names += ["partition-size:" + p, "partition-type:" + p]
    names += [n for n in (phone.get("vars") or {}) if n not in names]
    return names


def fastboot_listing(call, long_form):
    state = call.state
    if raw(state, "fastboot_devices_text") is not None:
        call.out.o(raw(state, "fastboot_devices_text"))
        return 0
    for p in phones(state):
        m = mode_of(p)
        if m == "rebooting":
            left = int(p.get("polls_left", p.get("reboot_polls", 0)))
            if left < 0:
                continue
            if left > 0:
                p["polls_left"] = left - 1
                continue
            p["mode"] = "fastboot"
            p.pop("polls_left", None)
            m = "fastboot"
        if m != "fastboot":
            continue
        word = p.get("fastboot_state", "fastboot")
        if long_form:
            call.out.o("%-22s %s usb:1-1\n" % (p["serial"], word))
        else:
            call.out.o("%s\t%s\n" % (p["serial"], word))
    return 0


def fastboot_target(call, serial):
    for p in phones(call.state):
        if mode_of(p) == "fastboot" and (serial is None or p.get("serial") == serial):
            return p
    call.out.e("< waiting for %s >\n" % (serial if serial else "any device"))
    call.out.pause(call.state.get("fastboot_wait_seconds", 0))
    return None


def state_writing(state):
    writing = state.get("writing")
    if not isinstance(writing, list):
        writing = state["writing"] = []
    return writing


def start_reboot_to_bootloader(phone):
    phone["mode"] = "rebooting"
    phone["polls_left"] = int(phone.get("reboot_polls", 0))


def load_image(call, path):
    if not os.path.isfile(path):
        call.out.e("fastboot: error: cannot load '%s': No such file or directory\n" % path)
        return None
    info = file_info(path)
    if info.get("missing"):
        call.out.e("fastboot: error: cannot load '%s': Permission denied\n" % path)
        return None
    return info


def run_fastboot(call):
    args = list(call.argv)
    serial = None
    sparse_limit = None
    long_form = False
    pos = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("-s", "-S", "--slot") and i + 1 < len(args):
            if a == "-s":
                serial = args[i + 1]
            elif a == "-S":
                try:
                    sparse_limit = parse_size(args[i + 1])
                except ValueError:
                    call.out.e("fastboot: error: invalid sparse limit %s\n" % args[i + 1])
                    return 1
            i += 2
            continue
        if a == "--version":
            pos = ["--version"]
            break
        if a == "-l":
            long_form = True
            i += 1
            continue
        if a in ("-w", "-u", "--skip-reboot", "--disable-verity", "--disable-verification"):
            i += 1
            continue
        if a.startswith("-") and a != "-":
            call.out.e("fastboot: invalid option -- '%s'\n" % a.lstrip("-"))
            return 1
        pos.append(a)
        i += 1

    out = call.out
    if not pos:
        out.e("fastboot: usage: no command\n")
        return 1
    cmd, rest = pos[0], pos[1:]

    if cmd == "--version":
        if raw(call.state, "fastboot_version") is not None:
            out.o(raw(call.state, "fastboot_version"))
        else:
            out.o("fastboot version 35.0.2-fake\nInstalled as %s\n"
                  % os.path.abspath(sys.argv[0]))
        return 0
    if cmd == "devices":
        return fastboot_listing(call, long_form)
    known = ("getvar", "boot", "flash", "reboot", "reboot-bootloader", "erase", "oem",
             "flashing", "continue")
    if cmd not in known:
        out.e("fastboot: usage: unknown command %s\n" % cmd)
        return 1
    if cmd in ("getvar", "boot") and len(rest) != 1 or cmd == "flash" and len(rest) != 2:
        out.e("fastboot: usage: %s requires an argument\n" % cmd)
        return 1

    phone = fastboot_target(call, serial)
    if phone is None:
        return 1

    if cmd == "getvar":
        name = rest[0]
        if name == "all":
            prefix = "(bootloader) "
            for n in all_var_names(phone):
                v = fastboot_var(phone, n)
                if v is not None:
                    out.e("%s%s:%s\n" % (prefix, n, v))
            out.e("all: \n")
            return fb_finished(out)
        answer = (phone.get("getvar_raw") or {}).get(name)
        if answer is not None:
            if isinstance(answer, str):
                answer = {"stderr": answer}
            for stream, emit in (("stdout", out.o), ("stderr", out.e)):
                if raw(answer, stream) is not None:
                    emit(raw(answer, stream))
            return int(answer.get("exit", 0))
        value = fastboot_var(phone, name)
        if value is None:
            fb_status(out, "getvar:" + name)
            return fb_failed(out, "GetVar Variable Not found")
        prefix = "(bootloader) " if phone.get("bootloader_prefix") else ""
        out.e("%s%s: %s\n" % (prefix, name, value))
        return fb_finished(out)

    if cmd == "boot":
        info = load_image(call, rest[0])
        call.note_file(rest[0])
        if info is None:
            return 1
        fb_status(out, "Sending 'boot.img' (%d KB)" % (info["size"] // 1024))
        fb_okay(out)
        fb_status(out, "Booting")
        refuse = phone.get("refuse_boot", 0)
        refuse = 1 if refuse is True else int(refuse or 0)
        if refuse > 0:
            phone["refuse_boot"] = refuse - 1
            return fb_failed(out, phone.get("boot_error", "unknown command"))
        fb_okay(out)
        phone.setdefault("booted", []).append(info)
        phone["mode"] = phone.get("after_boot") or "absent"
        return fb_finished(out)

    if cmd == "flash":
        part, image = rest
        info = load_image(call, image)
        call.note_file(image)
        if info is None:
            return 1
        chunk = phone.get("sparse_chunk") or sparse_limit or int(
            phone.get("max_download", DEFAULT_MAX_DOWNLOAD))
        chunk = max(int(chunk), 1)
        size = info["size"]
        fails = phone.get("fail_flash") or []
        if isinstance(fails, str):
            fails = [fails]
        known_part = part in (phone.get("partitions") or {})
        delay = phone.get("flash_delay", 0)
        hold = phone.get("flash_hold")
        if known_part:
            writing = state_writing(call.state)
            if writing:
                call.log_extra["overlaps"] = list(writing)
            writing.append(os.getpid())
            call.writer = True
        if size > chunk:
            n = (size + chunk - 1) // chunk
            pieces = [("Sending sparse '%s' %d/%d (%d KB)"
                       % (part, k + 1, n, min(chunk, size - k * chunk) // 1024)) for k in range(n)]
        else:
            pieces = ["Sending '%s' (%d KB)" % (part, size // 1024)]
        for k, label in enumerate(pieces):
            out.pause(delay)
            fb_status(out, label)
            if k == 0 and hold:
                out.hold(os.path.join(call.state_dir, hold))
            fb_okay(out)
            fb_status(out, "Writing '%s'" % part)
            if not known_part:
                return fb_failed(out, "No such partition")
            if part in fails:
                return fb_failed(out, phone.get("flash_error", "failed to write partition"))
            fb_okay(out)
        phone.setdefault("flashed", {})[part] = info
        return fb_finished(out)

    if cmd in ("reboot", "reboot-bootloader"):
        target = rest[0] if rest else ("bootloader" if cmd == "reboot-bootloader" else "")
        if target in ("bootloader", "fastboot"):
            fb_status(out, "Rebooting into %s" % target)
            start_reboot_to_bootloader(phone)
        elif target == "recovery":
            fb_status(out, "Rebooting into recovery")
            phone["mode"] = "recovery"
        elif target == "":
            fb_status(out, "Rebooting")
            phone["mode"] = phone.get("after_reboot", "device")
        else:
            out.e("fastboot: error: unknown reboot target %s\n" % target)
            return 1
        fb_okay(out)
        return fb_finished(out)

    fb_status(out, cmd)
    return fb_failed(out, "unknown command")


# --------------------------------------------------------------------- adb

UNAUTHORIZED = ("adb: device unauthorized.\n"
                "This adb server's $ADB_VENDOR_KEYS is not set\n"
                "Try 'adb kill-server' if that seems wrong.\n"
                "Otherwise check for a confirmation dialog on your device.\n")


def adb_target(call, serial):
    """The phone a command goes to, or None after printing adb's complaint."""
    visible = [p for p in phones(call.state) if mode_of(p) in ADB_MODES]
    if serial is not None:
        chosen = [p for p in visible if p.get("serial") == serial]
        if not chosen:
            call.out.e("adb: device '%s' not found\n" % serial)
            return None
        phone = chosen[0]
    else:
        if not visible:
            call.out.e("adb: no devices/emulators found\n")
            return None
        if len(visible) > 1:
            call.out.e("adb: more than one device/emulator\n")
            return None
        phone = visible[0]
    m = mode_of(phone)
    if m == "unauthorized":
        call.out.e(UNAUTHORIZED)
        return None
    if m == "offline":
        call.out.e("adb: device offline\n")
        return None
    return phone


def phone_props(phone):
    props = {}
    fields = {"brand": "ro.product.brand", "model": "ro.product.model",
              "android": "ro.build.version.release", "product": "ro.product.device",
              "flash_locked": "ro.boot.flash.locked",
              "verifiedbootstate": "ro.boot.verifiedbootstate"}
    for key, prop in fields.items():
        if phone.get(key) is not None:
            props[prop] = str(phone[key])
    props["ro.serialno"] = str(phone.get("serial", ""))
    props.update({k: str(v) for k, v in (phone.get("props") or {}).items()})
    return props


def run_adb(call):
    args = list(call.argv)
    state = call.state
    out = call.out
    serial = None
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-s" and i + 1 < len(args):
            serial = args[i + 1]
            i += 2
        elif a in ("-H", "-P", "-t", "-L") and i + 1 < len(args):
            i += 2
        elif a in ("-d", "-e", "-a"):
            i += 1
        else:
            break
    cmd, rest = (args[i], args[i + 1:]) if i < len(args) else (None, [])
    if cmd is None:
        out.e("adb: usage: no command specified\n")
        return 1

    if cmd in ("version", "--version"):
        out.o("Android Debug Bridge version 1.0.41\nVersion 35.0.2-fake\nInstalled as %s\n"
              % os.path.abspath(sys.argv[0]))
        return 0
    if cmd == "kill-server":
        state["adb_server_running"] = False
        return 0

    banner = state.get("adb_banner")
    if banner and not state.get("adb_server_running"):
        lines = ("* daemon not running; starting now at tcp:5037\n"
                 "* daemon started successfully\n")
        out.o(lines) if banner == "stdout" else out.e(lines)
    state["adb_server_running"] = True
    if cmd == "start-server":
        return 0

    if cmd == "devices":
        if raw(state, "adb_devices_text") is not None:
            out.o(raw(state, "adb_devices_text"))
            return 0
        out.o("List of devices attached\n")
        for p in phones(state):
            m = mode_of(p)
            if m not in ADB_MODES:
                continue
            if "-l" in rest and m in ("device", "recovery"):
                props = phone_props(p)
                out.o("%-22s %s usb:1-1 product:%s model:%s device:%s transport_id:1\n" % (
                    p["serial"], m, props.get("ro.product.device", ""),
                    props.get("ro.product.model", "").replace(" ", "_"),
                    props.get("ro.product.device", "")))
            else:
                out.o("%s\t%s\n" % (p["serial"], m))
        out.o("\n")
        return 0

    if cmd not in ("shell", "push", "install", "reboot", "get-state", "get-serialno"):
        out.e("adb: unknown command %s\n" % cmd)
        return 1

    phone = adb_target(call, serial)
    if phone is None:
        return 1
    m = mode_of(phone)

    if cmd == "get-state":
        out.o(m + "\n")
        return 0
    if cmd == "get-serialno":
        out.o(phone["serial"] + "\n")
        return 0

    if cmd == "reboot":
        target = rest[0] if rest else ""
        if target in ("bootloader", "fastboot"):
            start_reboot_to_bootloader(phone)
        elif target in ("recovery", "sideload"):
            phone["mode"] = target
        elif target == "":
            phone["mode"] = phone.get("after_reboot", "device")
        else:
            out.e("adb: unknown reboot target %s\n" % target)
            return 1
        return 0

    if cmd == "shell":
        while rest and rest[0] in ("-T", "-t", "-x", "-n"):
            rest = rest[1:]
        if not rest:
            out.e("fake adb: interactive shell is not supported\n")
            return 1
        line = " ".join(rest)
        call.log_extra["shell"] = text(line)
        sandbox = Sandbox(recovery_root(call, phone), phone)
        v1 = bool(phone.get("shell_v1"))
        status, sout, serr = run_shell(line, sandbox, merged=v1)
        if v1:
            # One stream and no status: what the old protocol carries.
            out.o(sout + serr)
            return 0
        if sout:
            out.o(sout)
        if serr:
            out.e(serr)
        return status

    if cmd == "push":
        if len(rest) < 2:
            out.e("adb: push requires an argument\n")
            return 1
        locals_, remote = rest[:-1], rest[-1]
        for local in locals_:
            call.note_file(local)
        root = recovery_root(call, phone)
        for local in locals_:
            if not os.path.isfile(local):
                out.e("adb: error: cannot stat '%s': No such file or directory\n" % local)
                return 1
            if phone.get("push_error") or root is None:
                reason = phone.get("push_error") or "remote couldn't create file: Read-only file system"
                out.e("adb: error: failed to copy '%s' to '%s': %s\n" % (local, remote, reason))
                return 1
            sandbox = Sandbox(root, phone)
            target = remote
            rp = sandbox.resolve(target)
            if remote.endswith("/") or (rp and os.path.isdir(sandbox.host(rp))):
                target = posixpath.join(remote, os.path.basename(local))
                rp = sandbox.resolve(target)
            if rp is None:
                out.e("adb: error: failed to copy '%s' to '%s': remote couldn't create file: "
                      "Not a directory\n" % (local, remote))
                return 1
            host = sandbox.host(rp)
            os.makedirs(os.path.dirname(host), exist_ok=True)
            shutil.copyfile(local, host)
            size = os.path.getsize(host)
            out.o("%s: 1 file pushed, 0 skipped. 42.0 MB/s (%d bytes in 0.001s)\n" % (local, size))
        swap = state.pop("after_push", None)
        if isinstance(swap, dict):
            state.update(swap)
        return 0

    if cmd == "install":
        opts = [a for a in rest if a.startswith("-")]
        files = [a for a in rest if not a.startswith("-")]
        unknown = [o for o in opts if o not in ("-r", "-d", "-g", "-t", "-l", "-s")]
        if unknown or len(files) != 1:
            out.e("adb: usage: install [-r] [-d] [-g] [-t] PACKAGE\n")
            return 1
        apk = files[0]
        call.note_file(apk)
        if not os.path.isfile(apk):
            out.e("adb: failed to stat %s: No such file or directory\n" % apk)
            return 1
        if m != "device":
            out.e("adb: failed to install %s: /system/bin/sh: cmd: inaccessible or not found\n"
                  % apk)
            return 1
        out.o("Performing Streamed Install\n")
        result = phone.get("install_result", "Success")
        if result != "Success":
            out.e("adb: failed to install %s: %s\n" % (apk, result))
            return 1
        info = file_info(apk)
        with open(apk, "rb") as f:
            info["zip"] = f.read(4) == b"PK\x03\x04"
        phone.setdefault("installed", []).append(info)
        out.o("Success\n")
        return 0
    return 1


def recovery_root(call, phone):
    root = phone.get("recovery_root")
    if not root:
        return None
    root = os.path.join(call.state_dir, root)
    return os.path.realpath(root)


# -------------------------------------------------------------- phone shell

class ShellError(Exception):
    def __init__(self, message, status=2):
        super().__init__(message)
        self.status = status


class Sandbox:
    """Maps phone paths into a host folder; every symlink is read as a phone path."""

    def __init__(self, root, phone):
        self.root = root
        self.phone = phone

    def host(self, phone_path):
        return self.root + phone_path if phone_path != "/" else self.root

    def resolve(self, path, follow_last=True, need_parents=True):
        """Canonical phone path, or None when a directory on the way is missing."""
        if self.root is None:
            return None
        if not path.startswith("/"):
            path = "/" + path
        todo = [c for c in path.split("/") if c]
        cur = "/"
        hops = 0
        while todo:
            comp = todo.pop(0)
            if comp == ".":
                continue
            if comp == "..":
                cur = posixpath.dirname(cur)
                continue
            cand = posixpath.join(cur, comp)
            host = self.host(cand)
            last = not todo
            if os.path.islink(host) and (follow_last or not last):
                hops += 1
                if hops > 40:
                    return None
                target = os.readlink(host)
                if target.startswith("/"):
                    cur = "/"
                todo = [c for c in target.split("/") if c] + todo
                continue
            if not last and need_parents and not os.path.isdir(host):
                return None
            cur = cand
        return cur

    def is_device(self, phone_path):
        return phone_path.startswith("/dev/") and os.path.isfile(self.host(phone_path))


# Stands in a word for `$?` until the command runs.
STATUS = "\x00status\x00"

OPERATORS = ("&&", "||", ">>", ">&", "|", ";", ">", "<", "&")


def tokenize(line):
    """Words and operators of a POSIX shell line, without expansions."""
    tokens = []
    word = None
    quoted = False  # reserved words only count when written bare
    i = 0
    n = len(line)

    def flush():
        nonlocal word, quoted
        if word is not None:
            if word in ("{", "}", "!") and not quoted:
                raise ShellError("unsupported shell syntax: %s" % word)
            tokens.append(("word", word))
            word = None
            quoted = False

    while i < n:
        c = line[i]
        if c in " \t\n":
            flush()
            i += 1
        elif c == "'":
            j = line.find("'", i + 1)
            if j < 0:
                raise ShellError("unterminated quote")
            word = (word or "") + line[i + 1:j]
            quoted = True
            i = j + 1
        elif c == '"':
            j = i + 1
            buf = ""
            while j < n and line[j] != '"':
                if line.startswith("$?", j):
                    buf += STATUS
                    j += 2
                    continue
                if line[j] in "$`":
                    raise ShellError("unsupported shell syntax: %s" % line[j])
                if line[j] == "\\" and j + 1 < n and line[j + 1] in '"\\$`\n':
                    buf += line[j + 1]
                    j += 2
                    continue
                buf += line[j]
                j += 1
            if j >= n:
                raise ShellError("unterminated quote")
            word = (word or "") + buf
            quoted = True
            i = j + 1
        elif c == "\\":
            if i + 1 >= n:
                raise ShellError("trailing backslash")
            if line[i + 1] != "\n":
                word = (word or "") + line[i + 1]
                quoted = True
            i += 2
        elif c in "|&;<>":
            fd = None
            if c in "<>" and word is not None and word.isdigit() and line[i - 1].isdigit():
                fd = int(word)
                word = None
            flush()
            op = next(o for o in OPERATORS if line.startswith(o, i))
            if op == "&":
                raise ShellError("unsupported shell syntax: &")
            tokens.append(("op", op, fd))
            i += len(op)
        elif line.startswith("$?", i):
            word = (word or "") + STATUS
            i += 2
        elif c in "$`()*?[":
            raise ShellError("unsupported shell syntax: %s" % c)
        elif c in "#~" and word is None:
            raise ShellError("unsupported shell syntax: %s" % c)
        else:
            word = (word or "") + c
            i += 1
    flush()
    return tokens


def parse(tokens):
    """[(connector, [command, ...])], a command being (argv, [(fd, op, target)])."""
    items = []
    pipeline = []
    argv, redirs = [], []
    connector = None
    k = 0

    def end_command():
        nonlocal argv, redirs
        if not argv and not redirs:
            raise ShellError("syntax error: empty command")
        pipeline.append((argv, redirs))
        argv, redirs = [], []

    while k < len(tokens):
        t = tokens[k]
        if t[0] == "word":
            argv.append(t[1])
            k += 1
            continue
        op, fd = t[1], t[2]
        if op in (">", ">>", "<", ">&"):
            if k + 1 >= len(tokens) or tokens[k + 1][0] != "word":
                raise ShellError("syntax error near %s" % op)
            if fd is None:
                fd = 0 if op == "<" else 1
            redirs.append((fd, op, tokens[k + 1][1]))
            k += 2
            continue
        end_command()
        if op == "|":
            k += 1
            continue
        items.append((connector, pipeline))
        pipeline = []
        connector = op
        k += 1
    if argv or redirs:
        end_command()
    if pipeline:
        items.append((connector, pipeline))
    elif connector in ("&&", "||", "|"):
        raise ShellError("syntax error: unexpected end")
    return items


def run_shell(line, sandbox, merged=False):
    """Runs a command line; gives (status, stdout bytes, stderr bytes). Merged:
    standard error goes into standard output, in the order written."""
    try:
        items = parse(tokenize(line))
    except ShellError as e:
        return e.status, b"", ("/system/bin/sh: %s\n" % e).encode()
    out = tempfile.SpooledTemporaryFile(max_size=64 << 20)
    err = out if merged else tempfile.SpooledTemporaryFile()
    status = 0
    for connector, pipeline in items:
        if connector == "&&" and status != 0:
            continue
        if connector == "||" and status == 0:
            continue
        pipeline = [([w.replace(STATUS, str(status)) for w in argv], redirs) for argv, redirs in pipeline]
        status = run_pipeline(pipeline, sandbox, out, err)
    out.seek(0)
    if merged:
        return status, out.read(), b""
    err.seek(0)
    return status, out.read(), err.read()


def run_pipeline(pipeline, sandbox, final_out, err):
    stdin = tempfile.SpooledTemporaryFile()
    status = 0
    for index, (argv, redirs) in enumerate(pipeline):
        last = index == len(pipeline) - 1
        stdout = final_out if last else tempfile.SpooledTemporaryFile(max_size=64 << 20)
        status = run_command(argv, redirs, sandbox, stdin, stdout, err)
        if not last:
            stdout.seek(0)
            stdin = stdout
    return status


class NullFile:
    def write(self, data):
        return len(data)

    def read(self, *_):
        return b""

    def flush(self):
        pass


def run_command(argv, redirs, sandbox, stdin, stdout, stderr):
    streams = {0: stdin, 1: stdout, 2: stderr}
    opened = []
    try:
        for fd, op, target in redirs:
            if op == ">&":
                if target.isdigit() and int(target) in streams:
                    streams[fd] = streams[int(target)]
                    continue
                stderr.write(("/system/bin/sh: %s: bad file descriptor\n" % target).encode())
                return 1
            if target == "/dev/null":
                streams[fd] = NullFile()
                continue
            rp = sandbox.resolve(target)
            host = sandbox.host(rp) if rp else None
            if host is None or (op == "<" and not os.path.isfile(host)):
                stderr.write(("/system/bin/sh: can't open %s: No such file or directory\n"
                              % target).encode())
                return 1
            f = open(host, {"<": "rb", ">": "wb", ">>": "ab"}[op])
            opened.append(f)
            streams[fd] = f
        if not argv:
            return 0
        name = argv[0]
        fail = (sandbox.phone.get("shell_fail") or {}).get(name)
        if fail:
            streams[2].write(str(fail.get("stderr", "")).encode())
            return int(fail.get("status", 1))
        impl = COMMANDS.get(name)
        if impl is None:
            streams[2].write(("/system/bin/sh: %s: inaccessible or not found\n" % name).encode())
            return 127
        return impl(argv[1:], sandbox, streams[0], streams[1], streams[2])
    finally:
        for f in opened:
            f.close()


def say(stream, message):
    stream.write(message.encode("utf-8", "surrogateescape"))


def split_flags(args, allowed):
    flags, rest = set(), []
    for a in args:
        if a.startswith("-") and len(a) > 1 and not rest and a != "--":
            for ch in a[1:]:
                if ch not in allowed:
                    raise ShellError("unknown option -%s" % ch, 1)
                flags.add(ch)
        else:
            rest.append(a)
    return flags, rest


def cmd_readlink(args, sb, stdin, stdout, stderr):
    try:
        flags, paths = split_flags(args, "femnqsv")
    except ShellError as e:
        say(stderr, "readlink: %s\n" % e)
        return 1
    if not paths:
        say(stderr, "readlink: Needs 1 argument\n")
        return 1
    status = 0
    end = "" if "n" in flags else "\n"
    for path in paths:
        if flags & set("fem"):
            rp = sb.resolve(path, need_parents="m" not in flags)
            if rp is not None and "e" in flags and not os.path.exists(sb.host(rp)):
                rp = None
            if rp is None:
                status = 1
                continue
            say(stdout, rp + end)
        else:
            rp = sb.resolve(path, follow_last=False)
            host = sb.host(rp) if rp else None
            if host is None or not os.path.islink(host):
                status = 1
                continue
            say(stdout, os.readlink(host) + end)
    return status


def cmd_blockdev(args, sb, stdin, stdout, stderr):
    if len(args) < 2:
        say(stderr, "blockdev: Need 1 argument\n")
        return 1
    op, devs = args[0], args[1:]
    if op not in ("--getsize64", "--getsize", "--getss", "--getbsz"):
        say(stderr, "blockdev: Unknown option %s\n" % op)
        return 1
    answers = sb.phone.get("blockdev_answers") or {}
    status = 0
    for dev in devs:
        rp = sb.resolve(dev)
        if op == "--getsize64" and (dev in answers or rp in answers):
            say(stdout, str(answers.get(dev, answers.get(rp))))
            continue
        if rp is None or not os.path.exists(sb.host(rp)):
            say(stderr, "blockdev: %s: No such file or directory\n" % dev)
            status = 1
            continue
        if not sb.is_device(rp):
            say(stderr, "blockdev: %s: Inappropriate ioctl for device\n" % dev)
            status = 1
            continue
        size = os.path.getsize(sb.host(rp))
        value = {"--getsize64": size, "--getsize": size // 512,
                 "--getss": 512, "--getbsz": 4096}[op]
        say(stdout, "%d\n" % value)
    return status


def read_full(f, n):
    parts = []
    while n > 0:
        block = f.read(n)
        if not block:
            break
        parts.append(block)
        n -= len(block)
    return b"".join(parts)


def human(n):
    units = ("", "K", "M", "G", "T")
    value, i = float(n), 0
    while value >= 1024 and i < len(units) - 1:
        value /= 1024
        i += 1
    return "%d" % n if i == 0 else "%.1f %s" % (value, units[i])


def cmd_dd(args, sb, stdin, stdout, stderr):
    ops = {}
    for a in args:
        if "=" not in a:
            say(stderr, "dd: unknown argument '%s'\n" % a)
            return 1
        k, v = a.split("=", 1)
        if k not in ("if", "of", "bs", "ibs", "obs", "count", "skip", "seek", "conv", "status",
                     "iflag", "oflag"):
            say(stderr, "dd: unknown argument '%s'\n" % a)
            return 1
        ops[k] = v
    try:
        bs = parse_size(ops.get("bs", ops.get("ibs", "512")))
        count = parse_size(ops["count"]) if "count" in ops else None
        skip = parse_size(ops.get("skip", "0"))
        seek = parse_size(ops.get("seek", "0"))
    except ValueError as e:
        say(stderr, "dd: invalid number '%s'\n" % e)
        return 1
    if bs <= 0:
        say(stderr, "dd: invalid number '%s'\n" % ops.get("bs"))
        return 1
    conv = set(filter(None, ops.get("conv", "").split(",")))
    if conv - {"notrunc", "fsync", "sync", "noerror", "fdatasync"}:
        say(stderr, "dd: unknown conversion '%s'\n" % ops["conv"])
        return 1

    closing = []
    try:
        if "if" in ops:
            rp = sb.resolve(ops["if"])
            if rp is None or not os.path.isfile(sb.host(rp)):
                say(stderr, "dd: %s: No such file or directory\n" % ops["if"])
                return 1
            src = open(sb.host(rp), "rb")
            closing.append(src)
            src.seek(skip * bs)
        else:
            src = stdin
            read_full(src, skip * bs)
        limit = None
        corrupt = False
        if "of" in ops:
            rp = sb.resolve(ops["of"])
            host = sb.host(rp) if rp else None
            if host is None or not os.path.isdir(os.path.dirname(host)) or os.path.isdir(host):
                say(stderr, "dd: %s: No such file or directory\n" % ops["of"])
                return 1
            if sb.is_device(rp):
                dst = open(host, "r+b")
                limit = os.path.getsize(host)
                corrupt = bool(sb.phone.get("corrupt_writes"))
            else:
                dst = open(host, "r+b" if os.path.exists(host) else "w+b")
                if "notrunc" not in conv:
                    dst.truncate(seek * bs)
            closing.append(dst)
            dst.seek(seek * bs)
            pos = seek * bs
        else:
            dst = stdout
            pos = None
        full = part = total = 0
        blocks = 0
        failed = False
        while count is None or blocks < count:
            block = read_full(src, bs)
            if not block:
                break
            blocks += 1
            if len(block) == bs:
                full += 1
            else:
                part += 1
            if corrupt and total == 0:
                block = bytes([block[0] ^ 0xFF]) + block[1:]
            if limit is not None and pos + len(block) > limit:
                room = max(limit - pos, 0)
                dst.write(block[:room])
                total += room
                failed = True
                break
            dst.write(block)
            total += len(block)
            if pos is not None:
                pos += len(block)
        if "of" in ops and conv & {"fsync", "fdatasync"}:
            dst.flush()
            os.fsync(dst.fileno())
        if failed:
            say(stderr, "dd: %s: No space left on device\n" % ops["of"])
        if ops.get("status") != "none":
            out_full, out_part = (total // bs, 1 if total % bs else 0)
            say(stderr, "%d+%d records in\n%d+%d records out\n%d bytes (%s) copied, 0.001 s, %s/s\n"
                % (full, part, out_full, out_part, total, human(total), human(total * 1000)))
        return 1 if failed else 0
    finally:
        for f in closing:
            f.close()


def cmd_sha256sum(args, sb, stdin, stdout, stderr):
    names = [a for a in args if a != "-b"] or ["-"]
    status = 0
    for name in names:
        h = hashlib.sha256()
        if name == "-":
            f, close = stdin, False
        else:
            rp = sb.resolve(name)
            if rp is None or not os.path.isfile(sb.host(rp)):
                say(stderr, "sha256sum: %s: No such file or directory\n" % name)
                status = 1
                continue
            f, close = open(sb.host(rp), "rb"), True
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            h.update(block)
        if close:
            f.close()
        say(stdout, "%s  %s\n" % (h.hexdigest(), name))
    return status


def cmd_head(args, sb, stdin, stdout, stderr):
    if len(args) != 2 or args[0] != "-c" or not args[1].isdigit():
        say(stderr, "head: usage: head -c N\n")
        return 1
    left = int(args[1])
    while left > 0:
        block = stdin.read(min(left, 1 << 20))
        if not block:
            break
        stdout.write(block)
        left -= len(block)
    return 0


def cmd_rm(args, sb, stdin, stdout, stderr):
    try:
        flags, paths = split_flags(args, "frRv")
    except ShellError as e:
        say(stderr, "rm: %s\n" % e)
        return 1
    status = 0
    for path in paths:
        rp = sb.resolve(path, follow_last=False)
        host = sb.host(rp) if rp else None
        if host is None or not os.path.lexists(host):
            if "f" not in flags:
                say(stderr, "rm: %s: No such file or directory\n" % path)
                status = 1
            continue
        if os.path.isdir(host) and not os.path.islink(host):
            if not flags & {"r", "R"}:
                say(stderr, "rm: %s: Is a directory\n" % path)
                status = 1
                continue
            if rp == "/":
                say(stderr, "rm: refusing to remove '/'\n")
                status = 1
                continue
            shutil.rmtree(host)
        else:
            os.remove(host)
    return status


def cmd_getprop(args, sb, stdin, stdout, stderr):
    props = phone_props(sb.phone)
    if not args:
        for k in sorted(props):
            say(stdout, "[%s]: [%s]\n" % (k, props[k]))
        return 0
    default = args[1] if len(args) > 1 else ""
    say(stdout, props.get(args[0], default) + "\n")
    return 0


def cmd_cat(args, sb, stdin, stdout, stderr):
    status = 0
    for name in args or ["-"]:
        if name == "-":
            shutil.copyfileobj(stdin, stdout)
            continue
        rp = sb.resolve(name)
        if rp is None or not os.path.isfile(sb.host(rp)):
            say(stderr, "cat: %s: No such file or directory\n" % name)
            status = 1
            continue
        with open(sb.host(rp), "rb") as f:
            shutil.copyfileobj(f, stdout)
    return status


def cmd_echo(args, sb, stdin, stdout, stderr):
    end = "\n"
    if args and args[0] == "-n":
        args, end = args[1:], ""
    say(stdout, " ".join(args) + end)
    return 0


def cmd_mkdir(args, sb, stdin, stdout, stderr):
    flags, paths = split_flags(args, "p")
    status = 0
    for path in paths:
        rp = sb.resolve(path, need_parents="p" not in flags)
        if rp is None:
            say(stderr, "mkdir: %s: No such file or directory\n" % path)
            status = 1
            continue
        try:
            if "p" in flags:
                os.makedirs(sb.host(rp), exist_ok=True)
            else:
                os.mkdir(sb.host(rp))
        except OSError as e:
            say(stderr, "mkdir: %s: %s\n" % (path, os.strerror(e.errno or errno.EIO)))
            status = 1
    return status


COMMANDS = {
    "readlink": cmd_readlink,
    "blockdev": cmd_blockdev,
    "dd": cmd_dd,
    "sha256sum": cmd_sha256sum,
    "head": cmd_head,
    "rm": cmd_rm,
    "getprop": cmd_getprop,
    "cat": cmd_cat,
    "echo": cmd_echo,
    "mkdir": cmd_mkdir,
    "true": lambda *a: 0,
    "false": lambda *a: 1,
}


# -------------------------------------------------------------------- main

def log_path(state, state_path):
    env = os.environ.get("FAKE_PHONE_LOG")
    if env:
        return env
    if state.get("log"):
        return os.path.join(os.path.dirname(os.path.abspath(state_path)), state["log"])
    return state_path + ".log"


def save_state(state_path, state):
    folder = os.path.dirname(os.path.abspath(state_path))
    fd, tmp = tempfile.mkstemp(prefix=".fakephone-", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(state, f, indent=2, ensure_ascii=False)
            f.write("\n")
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, state_path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def load_state(state_path):
    try:
        with open(state_path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {"phones": []}


def main(tool, argv):
    state_path = os.environ.get("FAKE_PHONE_STATE")
    if not state_path:
        sys.stderr.write("fake %s: FAKE_PHONE_STATE is not set\n" % tool)
        return 2
    state_path = os.path.abspath(state_path)
    wait_if_held(tool, argv, state_path)
    with open(state_path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            state = load_state(state_path)
        except (OSError, ValueError) as e:
            sys.stderr.write("fake %s: cannot read %s: %s\n" % (tool, state_path, e))
            return 2
        before = json.dumps(state, sort_keys=True)
        call = Call(tool, argv, state, os.path.dirname(state_path))
        record = {"tool": tool, "argv": [text(a) for a in argv]}
        if any(text(a) != a for a in argv):
            record["argv_hex"] = [a.encode("utf-8", "surrogateescape").hex() for a in argv]
        hang = (state.get("hang") or {}).get(" ".join([tool] + record["argv"]))
        if hang:
            # Its output inherited: it holds the output open for as long as it lives.
            holder = subprocess.Popen(
                [sys.executable, "-c", "import sys, time; time.sleep(float(sys.argv[1]))", str(hang)],
                stdin=subprocess.DEVNULL)
            record.update({"hang": hang, "pid": os.getpid(), "grandchild": holder.pid})
        else:
            try:
                status = (run_adb if tool == "adb" else run_fastboot)(call)
            except Exception as e:  # a bug in the fake must not pass for a phone answer
                call.out.e("fake %s crashed:\n%s" % (tool, traceback.format_exc()))
                record["error"] = repr(e)
                status = 2
            else:
                if json.dumps(state, sort_keys=True) != before:
                    save_state(state_path, state)
            record["exit"] = status
            record["time"] = round(time.time(), 3)
            record.update(call.log_extra)
        with open(log_path(state, state_path), "a", encoding="utf-8") as log:
            log.write(json.dumps(record, ensure_ascii=False) + "\n")
    if hang:
        # Not under the lock: the other calls go on meanwhile.
        time.sleep(float(hang))
        return 1
    try:
        call.out.replay()
    finally:
        if call.writer:
            end_writer(state_path)
    return status


def wait_if_held(tool, argv, state_path):
    """A call named in "hold" waits for its file, the state left free meanwhile."""
    try:
        state = load_state(state_path)
    except (OSError, ValueError):
        return  # the call itself says so
    hold = (state.get("hold") or {}).get(" ".join([tool] + [text(a) for a in argv]))
    if not hold:
        return
    path = os.path.join(os.path.dirname(state_path), hold)
    with open(path + ".waiting", "a"):
        pass
    deadline = time.monotonic() + 120
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)


def end_writer(state_path):
    with open(state_path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        state = load_state(state_path)
        writing = state_writing(state)
        if os.getpid() in writing:
            writing.remove(os.getpid())
            save_state(state_path, state)
