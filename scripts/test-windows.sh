#!/usr/bin/env bash
# Builds the Windows executables with mingw-w64 and runs their tests under Wine: one scratch
# prefix and one wineserver for the whole run, all on one private X display (the tests make
# windows, and Wine's desktop process keeps the display it started with). Prints the wall time of
# the Wine tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# --built [ctest arguments...]: the build is done (scripts/test.sh times its steps), run the
# tests only, or those the arguments choose (-R Win32.Files).
if [[ ${1:-} != --on-display ]]; then
  if [[ ${1:-} != --built ]]; then
    bash scripts/mingw-deps.sh
    bash scripts/webview2-sdk.sh
    cmake --preset win64
    cmake --build --preset win64
  fi
  [[ $# -eq 0 ]] || shift
  exec xvfb-run -a -s "-noreset" bash "$0" --on-display "$@"
fi
shift

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pindrel-wine-XXXXXX")
export HOME=$scratch/home WINEPREFIX=$scratch/prefix WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEDEBUG=-all,err+module
mkdir -p "$HOME" "$WINEPREFIX"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

started=$(date +%s%N)
# One server for the prefix and every test: each process start then takes tens of milliseconds,
# not a second.
wineserver -p
timeout 120 wineboot -i >/dev/null 2>&1
# Wine ends its system processes once no program runs, and RpcSs then takes 10 s to come back
# for the next program that uses COM (shortcuts, msiexec): one program holds the session for
# the whole run. wineserver -k ends it.
timeout 3600 wine build/win64/app/installer_probe.exe hold 3500000 &
# The test groups that share nothing run side by side (their RESOURCE_LOCKs say what they share).
ctest --preset win64 -j 3 --output-junit "$PWD/build/win64/ctest-junit.xml" "$@"
echo "Wine tests, the prefix included: $(( ($(date +%s%N) - started) / 1000000 )) ms"
