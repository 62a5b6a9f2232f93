#!/usr/bin/env python3
"""Helper for the Xiaomi Pad 6S Pro 12.4 (sheng), called by velmo's build steps.

    python3 ../velmo/sheng.py bootimg   pack boot.img and recovery.img for the
                                        phone's own bootloader
    python3 ../velmo/sheng.py root      make the sparse root image that
                                        fastboot writes
    python3 ../velmo/sheng.py log       read the boot log from the phone (adb)

Images are written beside payload.img and userdata-root.img in the
device folder's Tarvik/out/sheng; logs go to its logs folder.

velmo writes this file into <device folder>/velmo/ before every build and
replaces it each time, so changes made to the copy there are lost.

Paths are found from this file's own place. Outside programs are looked up
on PATH and get argument lists only; a missing one is named.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEVICE_ID = "sheng"  # also the product name the phone reports
DEVICE_DIR = Path(__file__).resolve().parent.parent  # this file is in velmo/
OUT_DIR = DEVICE_DIR / "Tarvik" / "out" / DEVICE_ID
LOG_DIR = DEVICE_DIR / "logs"

# Folders that velmo never searches either.
SKIP_DIRS = {"feeds", "tree", "ipsw"}

# What the Tarvik build leaves in the output tree.
PAYLOAD = "payload.img"
ROOT_RAW = "userdata-root.img"
# Images for the phone: velmo install writes boot.img and the root.
BOOT_IMG = "boot.img"
RECOVERY_IMG = "recovery.img"
ROOT_SPARSE = "userdata-root.sparse.img"
# The firmware of uefi-sheng; TARVIK_UEFI names its checkout.
FIRMWARE = "SHENG_UEFI.fd"

# The bootloader refuses images larger than the boot partition (96 MiB).
BOOT_PARTITION_BYTES = 96 * 1024 * 1024
# Header version 3: every mkbootimg in use can write it, sheng boots it.
BOOT_HEADER_VERSION = "3"
OS_VERSION = "14.0.0"
OS_PATCH_LEVEL = "2024-10"
CMDLINE = "tarvik.payload=ramdisk"
RECOVERY_CMDLINE = "tarvik.payload=ramdisk tarvik.mode=recovery"

# Block size of the root filesystem and of the sparse image.
ROOT_BLOCK = 4096
# Android sparse image 1.0: a file header, then chunks.
SPARSE_MAGIC = 0xED26FF3A
SPARSE_HEADER = struct.Struct("<IHHHHIIII")
CHUNK_HEADER = struct.Struct("<HHII")  # type, reserved, blocks, bytes
CHUNK_RAW = 0xCAC1
CHUNK_FILL = 0xCAC2
CHUNK_MAX_BLOCKS = 4096  # 16 MiB a raw chunk, below fastboot's -S

# Boot log: a ring buffer in the first MiB of logfs, which Android leaves
# alone; Tarvik's kit/efi/velmo_log.h describes it.
LOG_PARTITION = "/dev/block/by-name/logfs"
LOG_REGION_BLOCKS = 256  # of 4096 bytes
LOG_MAGIC = b"TVKLOG01"
# magic, version, ring size, write offset, boot count
LOG_HEADER = struct.Struct("<8sIIII")


class Failure(Exception):
    """A reason to stop, shown as one line."""


def say(text):
    print(text, flush=True)


def need_tool(name, hint, env_var=None):
    """The path of an outside program, or a Failure that names it."""
    if env_var and os.environ.get(env_var):
        return os.environ[env_var]
    path = shutil.which(name)
    if path is None:
        raise Failure(f"không thấy {name} trong PATH; cài nó rồi chạy lại ({hint})")
    return path


def run(args, capture=False):
    """Run one program from an argument list; a failure names the program."""
    try:
        done = subprocess.run(
            [str(a) for a in args],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if capture else None,
            stderr=subprocess.PIPE if capture else None,
            check=False,
        )
    except OSError as err:
        raise Failure(f"không chạy được {args[0]}: {err}") from err
    if done.returncode != 0:
        detail = ""
        if capture and done.stderr:
            detail = ": " + done.stderr.decode("utf-8", "replace").strip()
        raise Failure(f"{Path(str(args[0])).name} thất bại (mã {done.returncode}){detail}")
    return done.stdout if capture else b""


def find_files(top, name, depth):
    """Regular files called name below top, newest first; links are skipped."""
    found = []

    def walk(folder, left):
        try:
            entries = list(os.scandir(folder))
        except OSError:
            return
        for entry in entries:
            try:
                if entry.is_dir(follow_symlinks=False):
                    if left > 0 and entry.name not in SKIP_DIRS:
                        walk(entry.path, left - 1)
                elif entry.is_file(follow_symlinks=False) and entry.name == name:
                    found.append((entry.stat(follow_symlinks=False).st_mtime_ns, entry.path))
            except OSError:
                continue

    walk(str(top), depth)
    found.sort(key=lambda item: item[0], reverse=True)
    return [Path(p) for _, p in found]


def mib(size):
    return f"{size // (1024 * 1024)} MiB"


def replace_atomically(tmp, final):
    os.replace(tmp, final)
    say(f"✓ {final} ({mib(final.stat().st_size)})")


# --- bootimg ---------------------------------------------------------------


def firmware_image():
    uefi = Path(os.environ.get("TARVIK_UEFI") or DEVICE_DIR / "uefi-sheng")
    found = find_files(uefi / "Build", FIRMWARE, 6)
    if not found:
        raise Failure(f"không thấy {FIRMWARE} dưới {uefi / 'Build'}; build uefi-sheng trước")
    return found[0]


def stale(target, inputs):
    if not target.exists():
        return True
    mtime = target.stat().st_mtime_ns
    return any(p.stat().st_mtime_ns > mtime for p in inputs)


def pack(mkbootimg, firmware, payload, cmdline, target):
    # Packed under a name of its own and renamed in once whole: a packing
    # cut short, or two at once, never leaves a boot image half written
    # under the name velmo install picks.
    fd, name = tempfile.mkstemp(prefix=f".{target.name}.", suffix=".tmp", dir=target.parent)
    os.close(fd)
    tmp = Path(name)
    try:
        run([
            mkbootimg,
            "--header_version", BOOT_HEADER_VERSION,
            "--kernel", firmware,
            "--ramdisk", payload,
            "--cmdline", cmdline,
            "--os_version", OS_VERSION,
            "--os_patch_level", OS_PATCH_LEVEL,
            "--output", tmp,
        ])
        size = tmp.stat().st_size
        if size > BOOT_PARTITION_BYTES:
            raise Failure(f"{target.name} quá lớn ({mib(size)}, tối đa {mib(BOOT_PARTITION_BYTES)})")
        with open(tmp, "rb") as packed:
            os.fsync(packed.fileno())
        os.chmod(tmp, 0o644)
        replace_atomically(tmp, target)
    finally:
        tmp.unlink(missing_ok=True)


def cmd_bootimg(_args):
    payloads = find_files(OUT_DIR, PAYLOAD, 5)
    if not payloads:
        raise Failure(f"không thấy {PAYLOAD} trong {OUT_DIR}; build trước")
    firmware = firmware_image()
    mkbootimg = need_tool("mkbootimg", "python3 -m pip install --user mkbootimg")
    packed = 0
    # Oldest first, so the newest build's boot.img is the newest file: the
    # one that velmo install picks.
    for payload in reversed(payloads):
        folder = payload.parent
        for name, cmdline in ((BOOT_IMG, CMDLINE), (RECOVERY_IMG, RECOVERY_CMDLINE)):
            target = folder / name
            if stale(target, [payload, firmware]):
                pack(mkbootimg, firmware, payload, cmdline, target)
                packed += 1
    if packed == 0:
        say(f"✓ {BOOT_IMG} đã mới, không đóng gói lại")
    return 0


# --- root ------------------------------------------------------------------


def prepare_root(raw):
    """Round the image up to whole blocks, as the sparse form needs."""
    size = raw.stat().st_size
    if size == 0:
        raise Failure(f"{raw} rỗng; build lại ảnh root")
    if size % ROOT_BLOCK:
        os.truncate(raw, size + ROOT_BLOCK - size % ROOT_BLOCK)
        say(f"đã làm tròn {raw.name} lên bội số của {ROOT_BLOCK} byte")


def write_sparse(raw, target):
    """Write raw as a sparse image: runs of blocks that repeat one 32-bit
    word become fill chunks (zeros are written, not skipped, so nothing old
    stays on the partition), the rest raw chunks."""
    blocks = raw.stat().st_size // ROOT_BLOCK
    chunks = 0
    with open(raw, "rb") as src, open(target, "wb") as out:
        out.write(bytes(SPARSE_HEADER.size))
        run_kind = run_fill = run_start = None
        run_blocks = 0

        def close_run():
            nonlocal chunks
            if run_kind == CHUNK_RAW:
                end = out.tell()
                out.seek(run_start)
                out.write(CHUNK_HEADER.pack(CHUNK_RAW, 0, run_blocks, end - run_start))
                out.seek(end)
            elif run_kind == CHUNK_FILL:
                out.write(CHUNK_HEADER.pack(CHUNK_FILL, 0, run_blocks, CHUNK_HEADER.size + 4))
                out.write(run_fill)
            chunks += run_kind is not None

        while True:
            data = src.read(256 * ROOT_BLOCK)
            if not data:
                break
            for i in range(0, len(data), ROOT_BLOCK):
                block = data[i:i + ROOT_BLOCK]
                word = block[:4]
                kind = CHUNK_FILL if block == word * (ROOT_BLOCK // 4) else CHUNK_RAW
                if (kind != run_kind or (kind == CHUNK_FILL and word != run_fill)
                        or (kind == CHUNK_RAW and run_blocks >= CHUNK_MAX_BLOCKS)):
                    close_run()
                    run_kind, run_fill, run_blocks = kind, word, 0
                    if kind == CHUNK_RAW:
                        run_start = out.tell()
                        out.write(bytes(CHUNK_HEADER.size))
                if kind == CHUNK_RAW:
                    out.write(block)
                run_blocks += 1
        close_run()
        out.seek(0)
        out.write(SPARSE_HEADER.pack(SPARSE_MAGIC, 1, 0, SPARSE_HEADER.size,
                                     CHUNK_HEADER.size, ROOT_BLOCK, blocks, chunks, 0))


def cmd_root(_args):
    found = find_files(OUT_DIR, ROOT_RAW, 5)
    if not found:
        raise Failure(f"không thấy {ROOT_RAW} trong {OUT_DIR}; chạy: velmo build --device {DEVICE_ID} --root")
    raw = found[0]
    prepare_root(raw)
    target = raw.with_name(ROOT_SPARSE)
    tmp = target.with_name(target.name + ".tmp")
    write_sparse(raw, tmp)
    replace_atomically(tmp, target)
    return 0


# --- log -------------------------------------------------------------------


def decode_log(region):
    """The text of the ring buffer, oldest line first."""
    if len(region) < LOG_HEADER.size:
        raise Failure("vùng log đọc được quá ngắn")
    magic, version, ring_size, head, boots = LOG_HEADER.unpack_from(region)
    if magic != LOG_MAGIC:
        raise Failure("vùng log chưa có dữ liệu của Tarvik (máy đã khởi động Tarvik lần nào chưa?)")
    if version != 1:
        raise Failure(f"vùng log có định dạng {version}, sheng.py chỉ đọc định dạng 1")
    ring = region[LOG_HEADER.size:LOG_HEADER.size + ring_size]
    if len(ring) < ring_size or head > ring_size:
        raise Failure("vùng log bị cắt ngắn hoặc hỏng")
    data = (ring[head:] + ring[:head]).replace(b"\0", b"")
    return boots, data.decode("utf-8", "replace")


def save_log(region, text):
    stamp = time.strftime("%Y%m%d-%H%M%S")
    LOG_DIR.mkdir(parents=True, exist_ok=True)
    (LOG_DIR / f"boot-{stamp}.bin").write_bytes(region)
    saved = LOG_DIR / f"boot-{stamp}.txt"
    saved.write_text(text, encoding="utf-8")
    return saved


def cmd_log(_args):
    adb = need_tool("adb", "brew install android-platform-tools", "VELMO_ADB")
    try:
        product = run([adb, "shell", "getprop", "ro.product.device"], capture=True)
    except Failure as err:  # no phone, or not in Android
        raise Failure(f"máy cần ở Android và bật gỡ lỗi USB ({err})") from err
    product = product.decode("utf-8", "replace").strip()
    if product != DEVICE_ID:
        raise Failure(f"máy đang cắm là {product or '?'}, không phải {DEVICE_ID}")
    # One fixed command for the phone's shell; nothing from outside goes in.
    read = f"su -c 'dd if={LOG_PARTITION} bs=4096 count={LOG_REGION_BLOCKS} 2>/dev/null'"
    region = run([adb, "exec-out", read], capture=True)
    boots, text = decode_log(region)
    saved = save_log(region, text)
    say(text.rstrip("\n"))
    say(f"(lần khởi động thứ {boots})")
    say(f"✓ nhật ký đã lưu ở {saved}")
    return 0


# ---------------------------------------------------------------------------


def main(argv=None):
    parser = argparse.ArgumentParser(prog="sheng.py", description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("bootimg", help="pack boot.img and recovery.img").set_defaults(run=cmd_bootimg)
    sub.add_parser("root", help="make the sparse root image").set_defaults(run=cmd_root)
    sub.add_parser("log", help="read the boot log over adb").set_defaults(run=cmd_log)
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except (Failure, OSError) as err:
        print(f"sheng.py {args.command}: {err}", file=sys.stderr, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
