#!/usr/bin/env bash
# Installs every Debian package the tool, its tests and its benchmarks need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # fuzzing (libFuzzer)
  clang-16 libclang-rt-16-dev
  # product libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libsodium-dev libplist-dev libbrotli-dev libarchive-dev ca-certificates
  nettle-dev libgmp-dev
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  gnome-keyring libsecret-tools dbus dbus-x11 xvfb xauth x11-utils xdotool imagemagick
  chromium chromium-driver openssl minisign python3 libplist-utils
  # the private namespaces of the tests that mount or listen on port 443 (unshare, ip)
  util-linux iproute2
  # the stand-in Secret Service of the keychain fault tests (it encrypts like a real keyring)
  python3-dbus python3-gi python3-cryptography
  # a CJK font, so the page's Chinese texts render (and measure) as they do for a user
  fonts-wqy-microhei
  # benchmarks
  libtomlplusplus-dev hyperfine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js and npm drive the page tests; a machine that already has a node keeps it.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
