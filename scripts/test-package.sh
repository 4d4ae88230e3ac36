#!/usr/bin/env bash
# Builds the release configuration and its Debian package, checks the package with Debian's own
# tools, unpacks it into a scratch root and starts the app from its desktop entry there.
set -euo pipefail
cd "$(dirname "$0")/.."

# --built: the release build is done (scripts/test.sh times its steps).
if [[ ${1:-} != --built ]]; then
  cmake --preset release
  cmake --build --preset release
fi
cmake --build --preset release --target package
deb=$(ls build/release/pindrel-desktop_*.deb)
echo "$deb: $(stat -c %s "$deb") bytes"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

root=$(mktemp -d "${TMPDIR:-/tmp}/pindrel-deb-XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
echo "installed: $(du -sk "$root/usr" | cut -f1) KiB"
desktop-file-validate "$root/usr/share/applications/com.pindrel.desktop.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/com.pindrel.desktop.metainfo.xml"
lintian --fail-on error --info "$deb"
# The loopback domain the tests use is a third party's name: a shipped build never trusts it.
if grep -rlaF localtest.me "$root"; then
  echo "the package names the tests' loopback domain" >&2
  exit 1
fi

dbus-run-session -- /usr/bin/python3 tests/package/test_installed.py "$root"
