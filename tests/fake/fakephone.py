#!/usr/bin/python3
"""Set up the fake phone's state and read its call log.

As a module (Python tests):
    import fakephone
    fakephone.init(state, [fakephone.make_phone(mode="fastboot", product="sheng",
                                                unlocked="yes")])
    env = fakephone.env(state)            # VELMO_ADB, VELMO_FASTBOOT, FAKE_PHONE_STATE
    fakephone.call_lines(fakephone.log_of(state))  # ["fastboot devices", ...]

As a command (C++ tests, shell):
    fakephone.py init STATE [--serial S] [--mode M] [--product P] [--unlocked yes|no]
                 [--partition NAME=SIZE]... [--refuse-boot [N]] [--fail-flash PART]...
                 [--reboot-polls N] [--recovery-root DIR] [--block NAME=SIZE[@DEV]]...
                 [--add] ...            (see --help; sizes take K, M, G suffixes)
    fakephone.py calls LOG [--tool adb|fastboot] [--json]
    fakephone.py show STATE
    fakephone.py set STATE [--serial S] KEY=VALUE...   (VALUE read as JSON when it parses)
    fakephone.py env STATE                            (NAME=value lines)

`calls` prints one line per call: the tool and its arguments joined by single
blanks, e.g. "fastboot -S 256M flash userdata /tmp/root.img".
The state schema is described at the top of phone.py.
"""

import argparse
import contextlib
import fcntl
import json
import os
import sys

sys.dont_write_bytecode = True

FAKE_DIR = os.path.dirname(os.path.abspath(__file__))
ADB = os.path.join(FAKE_DIR, "adb")
FASTBOOT = os.path.join(FAKE_DIR, "fastboot")


def parse_size(value):
    v = str(value).strip()
    mult = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}
    if v[-1:].upper() in mult:
        return int(v[:-1], 0) * mult[v[-1].upper()]
    return int(v, 0)


def make_phone(serial="FAKE0001", mode="fastboot", **fields):
    """A phone entry; fields are the keys documented in phone.py."""
    phone = {"serial": serial, "mode": mode}
    phone.update({k: v for k, v in fields.items() if v is not None})
    return phone


@contextlib.contextmanager
def locked(state_path):
    with open(os.path.abspath(state_path) + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def _read(state_path):
    try:
        with open(state_path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {"phones": []}


def _write(state_path, state):
    tmp = "%s.%d.tmp" % (os.path.abspath(state_path), os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(state, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, state_path)


def read_state(state_path):
    with locked(state_path):
        return _read(state_path)


def write_state(state_path, state):
    with locked(state_path):
        _write(state_path, state)


def update_state(state_path, change):
    """Applies change(state) under the lock the fakes use, and saves the result."""
    with locked(state_path):
        state = _read(state_path)
        change(state)
        _write(state_path, state)
        return state


def init(state_path, phones, log=None, clear_log=True, **top):
    """Writes a fresh state; the old call log is emptied unless clear_log is False."""
    state = {"phones": list(phones)}
    if log:
        state["log"] = os.path.abspath(log)
    state.update(top)
    write_state(state_path, state)
    if clear_log:
        path = log_of(state_path, state)
        if os.path.exists(path):
            os.remove(path)
    return state


def phone(state_path, serial=None):
    """The entry of a phone (the first when no serial is given) as stored now."""
    for p in read_state(state_path).get("phones", []):
        if serial is None or p.get("serial") == serial:
            return p
    return None


def log_of(state_path, state=None):
    if os.environ.get("FAKE_PHONE_LOG"):
        return os.environ["FAKE_PHONE_LOG"]
    state = state if state is not None else read_state(state_path)
    if state.get("log"):
        return os.path.join(os.path.dirname(os.path.abspath(state_path)), state["log"])
    return os.path.abspath(state_path) + ".log"


def read_calls(log_path, tool=None):
    """Every logged call as a dict, in order; a missing log means no call."""
    calls = []
    try:
        with open(log_path, encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    calls.append(json.loads(line))
    except FileNotFoundError:
        pass
    return [c for c in calls if tool is None or c["tool"] == tool]


def call_lines(log_path, tool=None):
    return [" ".join([c["tool"]] + c["argv"]) for c in read_calls(log_path, tool)]


def env(state_path, base=None, log=None):
    """Environment for the program under test: base (default os.environ) plus the fakes."""
    e = dict(os.environ if base is None else base)
    e.update({"VELMO_ADB": ADB, "VELMO_FASTBOOT": FASTBOOT,
              "FAKE_PHONE_STATE": os.path.abspath(state_path)})
    if log:
        e["FAKE_PHONE_LOG"] = os.path.abspath(log)
    return e


def add_block_device(root, name, size, dev=None):
    """A sparse file /dev/block/DEV of SIZE bytes in the phone root, named by
    /dev/block/by-name/NAME (a relative link, harmless on the host). Gives DEV's phone path."""
    block = os.path.join(root, "dev", "block")
    by_name = os.path.join(block, "by-name")
    os.makedirs(by_name, exist_ok=True)
    if dev is None:
        n = 1
        while os.path.lexists(os.path.join(block, "sda%d" % n)):
            n += 1
        dev = "sda%d" % n
    with open(os.path.join(block, dev), "wb") as f:
        f.truncate(size)
    link = os.path.join(by_name, name)
    if os.path.lexists(link):
        os.remove(link)
    os.symlink("../" + dev, link)
    return "/dev/block/" + dev


# ---------------------------------------------------------------- command line

def _pairs(items, what):
    out = {}
    for item in items or []:
        if "=" not in item:
            raise SystemExit("%s needs NAME=VALUE: %s" % (what, item))
        k, v = item.split("=", 1)
        out[k] = v
    return out


def _json_or_text(value):
    try:
        return json.loads(value)
    except ValueError:
        return value


def cmd_init(a):
    fields = {
        "product": a.product, "brand": a.brand, "model": a.model, "android": a.android,
        "flash_locked": a.flash_locked, "verifiedbootstate": a.verifiedbootstate,
        "slot": a.slot, "after_boot": a.after_boot, "after_reboot": a.after_reboot,
        "install_result": a.install_result, "fastboot_state": a.fastboot_state,
        "max_download": parse_size(a.max_download) if a.max_download else None,
        "sparse_chunk": parse_size(a.sparse_chunk) if a.sparse_chunk else None,
        "flash_delay": a.flash_delay,
    }
    if a.unlocked not in (None, "none"):
        fields["unlocked"] = a.unlocked
    if a.partition:
        fields["partitions"] = {k: parse_size(v) for k, v in _pairs(a.partition, "--partition").items()}
    if a.prop:
        fields["props"] = _pairs(a.prop, "--prop")
    if a.var:
        fields["vars"] = _pairs(a.var, "--var")
    if a.refuse_boot:
        fields["refuse_boot"] = a.refuse_boot
    if a.fail_flash:
        fields["fail_flash"] = a.fail_flash
    if a.reboot_polls:
        fields["reboot_polls"] = a.reboot_polls
    if a.bootloader_prefix:
        fields["bootloader_prefix"] = True
    if a.corrupt_writes:
        fields["corrupt_writes"] = True
    if a.recovery_root:
        root = os.path.abspath(a.recovery_root)
        os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
        fields["recovery_root"] = root
        for name, value in _pairs(a.block, "--block").items():
            size, _, dev = value.partition("@")
            add_block_device(root, name, parse_size(size), dev or None)
    elif a.block:
        raise SystemExit("--block needs --recovery-root")
    mode = None if a.mode == "absent" else a.mode
    entry = make_phone(a.serial, mode, **fields)
    if a.add:
        update_state(a.state, lambda s: s.setdefault("phones", []).append(entry))
    else:
        top = {}
        if a.fastboot_wait_seconds:
            top["fastboot_wait_seconds"] = a.fastboot_wait_seconds
        if a.adb_banner:
            top["adb_banner"] = a.adb_banner
        init(a.state, [entry], log=a.log, **top)
    return 0


def cmd_calls(a):
    if a.json:
        for c in read_calls(a.log, a.tool):
            print(json.dumps(c, ensure_ascii=False))
    else:
        for line in call_lines(a.log, a.tool):
            print(line)
    return 0


def cmd_show(a):
    print(json.dumps(read_state(a.state), indent=2, ensure_ascii=False))
    return 0


def cmd_set(a):
    values = {k: _json_or_text(v) for k, v in _pairs(a.values, "set").items()}

    def change(state):
        for p in state.get("phones", []):
            if a.serial is None or p.get("serial") == a.serial:
                p.update(values)
                return
        raise SystemExit("no phone %s" % (a.serial or ""))

    update_state(a.state, change)
    return 0


def cmd_env(a):
    e = env(a.state, base={})
    for k in ("VELMO_ADB", "VELMO_FASTBOOT", "FAKE_PHONE_STATE"):
        print("%s=%s" % (k, e[k]))
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(prog="fakephone.py", description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)

    p = sub.add_parser("init", help="write a state with one phone (or --add another)")
    p.add_argument("state")
    p.add_argument("--add", action="store_true", help="append the phone to the existing state")
    p.add_argument("--serial", default="FAKE0001")
    p.add_argument("--mode", default="fastboot",
                   choices=["fastboot", "device", "recovery", "unauthorized", "offline",
                            "sideload", "rebooting", "absent"])
    p.add_argument("--product")
    p.add_argument("--brand")
    p.add_argument("--model")
    p.add_argument("--android")
    p.add_argument("--flash-locked")
    p.add_argument("--verifiedbootstate")
    p.add_argument("--unlocked", help="yes, no, or any text; 'none' or absent: no answer")
    p.add_argument("--partition", action="append", metavar="NAME=SIZE")
    p.add_argument("--prop", action="append", metavar="NAME=VALUE")
    p.add_argument("--var", action="append", metavar="NAME=VALUE", help="raw getvar answer")
    p.add_argument("--slot")
    p.add_argument("--refuse-boot", type=int, nargs="?", const=1, default=0, metavar="N")
    p.add_argument("--fail-flash", action="append", metavar="PARTITION")
    p.add_argument("--reboot-polls", type=int, default=0, metavar="N", help="-1: never back")
    p.add_argument("--after-boot")
    p.add_argument("--after-reboot")
    p.add_argument("--install-result")
    p.add_argument("--fastboot-state")
    p.add_argument("--max-download")
    p.add_argument("--sparse-chunk")
    p.add_argument("--flash-delay", type=float)
    p.add_argument("--bootloader-prefix", action="store_true")
    p.add_argument("--corrupt-writes", action="store_true")
    p.add_argument("--recovery-root", metavar="DIR")
    p.add_argument("--block", action="append", metavar="NAME=SIZE[@DEV]",
                   help="sparse block device in the recovery root, linked from by-name/NAME")
    p.add_argument("--log")
    p.add_argument("--fastboot-wait-seconds", type=float)
    p.add_argument("--adb-banner", choices=["stdout", "stderr"])
    p.set_defaults(run=cmd_init)

    p = sub.add_parser("calls", help="print the call log")
    p.add_argument("log")
    p.add_argument("--tool", choices=["adb", "fastboot"])
    p.add_argument("--json", action="store_true")
    p.set_defaults(run=cmd_calls)

    p = sub.add_parser("show", help="print the state")
    p.add_argument("state")
    p.set_defaults(run=cmd_show)

    p = sub.add_parser("set", help="change fields of a phone")
    p.add_argument("state")
    p.add_argument("--serial")
    p.add_argument("values", nargs="+", metavar="KEY=VALUE")
    p.set_defaults(run=cmd_set)

    p = sub.add_parser("env", help="print the environment for the program under test")
    p.add_argument("state")
    p.set_defaults(run=cmd_env)

    a = ap.parse_args(argv)
    return a.run(a)


if __name__ == "__main__":
    sys.exit(main())
