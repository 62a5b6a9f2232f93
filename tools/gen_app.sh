#!/usr/bin/env bash
# Builds the companion app package assets/app/dravenhall.apk.
#
# Needs Debian's Android tools and a JDK for keytool:
#   apt-get install -y aapt android-framework-res apksigner zipalign
# and python3 (standard library only) for the icon and the size fitting.
#
# The package holds resources only (no code): the manifest, the launcher
# icon made from the boot menu's logo, the app's strings and, as assets, the
# menu pictures and the title font that its system chooser shows. It is signed (v2 and v3) with
# a key made for this run in a temporary folder that is deleted afterwards,
# so every run gives a new signature.
#
# velmo carries the package at one fixed size (APP_BYTES); assets/padding.bin
# and the archive comment take up the difference. apksigner pads its signing
# block so that the central directory starts on a 4096-byte boundary, hence
# the size is fitted in two parts: the padding file puts the entries' end in
# the right 4096-byte window, and the comment sets the size within it.
set -euo pipefail

APP_BYTES=2766296
PACKAGE=org.example.dravenhall

repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$repo/assets/app/dravenhall.apk}
menu=$repo/assets/menu
framework=/usr/share/android-framework-res/framework-res.apk

for tool in aapt zipalign apksigner keytool python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "gen_app.sh: $tool not found; apt-get install -y aapt android-framework-res apksigner zipalign default-jdk-headless python3" >&2
        exit 1
    fi
done
if [ ! -f "$framework" ]; then
    echo "gen_app.sh: $framework not found; apt-get install -y android-framework-res" >&2
    exit 1
fi
for f in logo.bmp font-semibold.bin icons/macos.bmp icons/hyperos.bmp icons/ipados.bmp; do
    if [ ! -f "$menu/$f" ]; then
        echo "gen_app.sh: $menu/$f not found; run tools/gen_menu_assets.py first" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

src=$work/src
mkdir -p "$src/res/values" "$src/res/values-vi" "$src/assets/menu/icons"

cat >"$src/AndroidManifest.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="$PACKAGE"
    android:versionCode="3"
    android:versionName="0.3">
    <uses-sdk android:minSdkVersion="24" android:targetSdkVersion="29" />
    <application
        android:label="@string/app_name"
        android:icon="@mipmap/ic_launcher"
        android:allowBackup="false"
        android:hasCode="false" />
</manifest>
EOF

cat >"$src/res/values/strings.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<resources>
    <string name="app_name">Dravenhall</string>
    <string name="choose_system">Choose the system to start</string>
    <string name="needs_root">Dravenhall needs root access. Grant it in Magisk.</string>
    <string name="reboot">Restart now</string>
</resources>
EOF

cat >"$src/res/values-vi/strings.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<resources>
    <string name="app_name">Dravenhall</string>
    <string name="choose_system">Chọn hệ điều hành để khởi động</string>
    <string name="needs_root">Dravenhall cần quyền root. Cấp quyền trong Magisk.</string>
    <string name="reboot">Khởi động lại ngay</string>
</resources>
EOF

cp "$menu/logo.bmp" "$src/assets/menu/logo.bmp"
cp "$menu/font-semibold.bin" "$src/assets/menu/font-semibold.bin"
for f in macos hyperos ipados; do
    cp "$menu/icons/$f.bmp" "$src/assets/menu/icons/$f.bmp"
done

# Launcher icons at the five usual densities, scaled down from the logo.
python3 - "$menu/logo.bmp" "$src/res" <<'EOF'
import os, struct, sys, zlib

logo, res = sys.argv[1], sys.argv[2]
d = open(logo, "rb").read()
off, = struct.unpack_from("<I", d, 10)
w, h = struct.unpack_from("<ii", d, 18)
h = -h  # stored top down
px = [[d[off + (y * w + x) * 4: off + (y * w + x) * 4 + 4] for x in range(w)] for y in range(h)]

def scaled(n):
    rows = []
    for y in range(n):
        y0, y1 = y * h // n, (y + 1) * h // n
        row = bytearray()
        for x in range(n):
            x0, x1 = x * w // n, (x + 1) * w // n
            acc = [0, 0, 0, 0]
            for yy in range(y0, y1):
                for xx in range(x0, x1):
                    b, g, r, a = px[yy][xx]
                    acc[0] += r * a; acc[1] += g * a; acc[2] += b * a; acc[3] += a
            cnt = (y1 - y0) * (x1 - x0)
            a = acc[3]
            rgb = [round(c / a) if a else 0 for c in acc[:3]]
            row += bytes(rgb + [round(a / cnt)])
        rows.append(bytes(row))
    return rows

def png(path, n, rows):
    def chunk(t, body):
        return struct.pack(">I", len(body)) + t + body + struct.pack(">I", zlib.crc32(t + body))
    raw = b"".join(b"\0" + r for r in rows)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)

for density, n in (("mdpi", 48), ("hdpi", 72), ("xhdpi", 96), ("xxhdpi", 144), ("xxxhdpi", 192)):
    folder = os.path.join(res, "mipmap-" + density)
    os.makedirs(folder, exist_ok=True)
    png(os.path.join(folder, "ic_launcher.png"), n, scaled(n))
EOF

key=$work/key.jks
DRAVENHALL_KS_PASS=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
export DRAVENHALL_KS_PASS
keytool -genkeypair -keystore "$key" -storetype PKCS12 -alias dravenhall \
    -storepass:env DRAVENHALL_KS_PASS -keypass:env DRAVENHALL_KS_PASS \
    -keyalg RSA -keysize 2048 -validity 10000 \
    -dname "CN=Dravenhall, O=example.org" -noprompt >/dev/null 2>&1

# build PADDING_BYTES: packs, aligns, sets the comment and signs into $work/signed.apk
build() {
    head -c "$1" /dev/zero >"$src/assets/padding.bin"
    rm -f "$work/base.apk" "$work/aligned.apk" "$work/signed.apk"
    aapt package -f -M "$src/AndroidManifest.xml" -S "$src/res" -A "$src/assets" \
        -I "$framework" -0 bmp -0 bin -F "$work/base.apk" >/dev/null
    zipalign -f -p 4 "$work/base.apk" "$work/aligned.apk"
    python3 - "$work/aligned.apk" "$APP_BYTES" <<'EOF'
import struct, sys
path, target = sys.argv[1], int(sys.argv[2])
d = bytearray(open(path, "rb").read())
eocd = d.rfind(b"PK\x05\x06")
cd_size, = struct.unpack_from("<I", d, eocd + 12)
text = b"Dravenhall, companion app of velmo (example.org)\n"
# After signing: size = (4096-aligned end of the signing block) + directory + EOCD + comment.
length = (target - cd_size - 22) % 4096
while length < len(text):
    length += 4096
comment = text.ljust(length, b" ")
d = d[: eocd + 20] + struct.pack("<H", len(comment)) + comment
open(path, "wb").write(d)
EOF
    apksigner sign --v1-signing-enabled false --v2-signing-enabled true --v3-signing-enabled true \
        --ks "$key" --ks-key-alias dravenhall --ks-pass env:DRAVENHALL_KS_PASS \
        --out "$work/signed.apk" "$work/aligned.apk"
}

# The first build measures the fixed part; the padding then moves the end
# of the signing block to the middle of the 4096-byte window that the
# target size needs.
padding=0
for attempt in 1 2 3 4; do
    build "$padding"
    size=$(stat -c %s "$work/signed.apk")
    [ "$size" -eq "$APP_BYTES" ] && break
    if [ "$attempt" -eq 1 ]; then
        padding=$((APP_BYTES - size - 2048))
    else
        padding=$((padding + APP_BYTES - size))
    fi
    if [ "$padding" -lt 0 ]; then
        echo "gen_app.sh: package content exceeds $APP_BYTES bytes" >&2
        exit 1
    fi
done
if [ "$size" -ne "$APP_BYTES" ]; then
    echo "gen_app.sh: package is $size bytes, want $APP_BYTES" >&2
    exit 1
fi

apksigner verify "$work/signed.apk"
badging=$(aapt dump badging "$work/signed.apk")
case "$badging" in
*"package: name='$PACKAGE'"*"application-label:'Dravenhall'"*) ;;
*)
    echo "gen_app.sh: aapt does not read the package as $PACKAGE labelled Dravenhall" >&2
    exit 1
    ;;
esac
if [ "$(head -c 4 "$work/signed.apk" | od -An -tx1 | tr -d ' \n')" != "504b0304" ]; then
    echo "gen_app.sh: package does not begin with a ZIP local header" >&2
    exit 1
fi

mkdir -p "$(dirname "$out")"
cp "$work/signed.apk" "$out"
echo "$out: $size bytes"
