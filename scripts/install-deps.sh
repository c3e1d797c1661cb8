#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail
PACKAGES=(
  cmake ninja-build g++ pkg-config git ca-certificates curl
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth
  x11-utils libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev
  libarchive-dev uuid-dev libspdlog-dev libfmt-dev libexpected-dev libicu-dev
  libboost-dev libgtest-dev libgmock-dev libssl-dev zlib1g-dev
  imagemagick procps openssl
  clang clang-format libfuzzer-14-dev
  libsecret-1-dev libsodium-dev gnome-keyring dbus libsecret-tools
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another packaging that already bundles npm; only ask
# Debian for it when no npm is on the PATH.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
