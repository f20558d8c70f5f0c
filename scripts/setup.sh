#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libgdk-pixbuf-2.0-dev libjpeg-dev libwebp-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libgnutls28-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libarchive-dev libicu-dev
  libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth x11-utils x11-apps xdotool imagemagick weston openbox
  dbus-daemon dbus-x11 gnome-keyring libsecret-tools
  webkit2gtk-driver bubblewrap xdg-dbus-proxy chromium minisign openssl
  libssl-dev fonts-wqy-microhei curl python3
  librsvg2-bin desktop-file-utils appstream file dpkg-dev lintian
  clang libclang-rt-14-dev
  hunspell-en-us python3-gi gir1.2-atspi-2.0 at-spi2-core
  libglib2.0-bin glib-networking gsettings-desktop-schemas
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y --no-install-recommends nodejs npm
fi
