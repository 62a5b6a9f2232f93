#!/usr/bin/env bash
# Installs everything velmo needs to build and test on Debian 12.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git python3
  libfmt-dev libtomlplusplus-dev nlohmann-json3-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libstb-dev
  mtools dosfstools e2fsprogs adb fastboot
  curl time openssl
  libimgui-dev libglfw3-dev libgl-dev libx11-dev libutf8proc-dev
  xvfb xauth libgl1-mesa-dri xdotool imagemagick x11-utils
  g++-aarch64-linux-gnu qemu-user-static
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
