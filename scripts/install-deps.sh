#!/usr/bin/env bash
# Installs the Debian 12 packages Pindrel needs to build, run and test. Installs only what is
# missing, so a second run does nothing and needs no network.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsodium-dev libzip-dev libicu-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus dbus-daemon python3 python3-xlib
  minisign openssl webkit2gtk-driver python3-gi python3-dbusmock
  # the desktops people use: a real window manager (minimizing, focus) and a headless Wayland
  # compositor, whose screenshots the tests read through GdkPixbuf
  xfwm4 weston gir1.2-gdkpixbuf-2.0
  # the Debian package and its checks
  dpkg-dev desktop-file-utils appstream lintian
  # the Windows build, cross-compiled and tested under Wine, and its two installers
  g++-mingw-w64-x86-64-posix wine wine64 icoutils libz-mingw-w64-dev autoconf automake
  libtool nsis msitools wixl
  # a compiler cache shared by every build folder and checkout
  ccache
)
# npm for the accessibility audit's axe-core; a machine with Node.js from elsewhere has it.
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q </dev/null
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
