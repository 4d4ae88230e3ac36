#!/usr/bin/env bash
# Fuzzes what the updater reads from outside (release manifests, minisign keys and signatures,
# zip archives) with AFL++ for a while: bash scripts/fuzz-updater.sh [seconds]
# Findings land in build/fuzz-updater/out/default/crashes and hangs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
dpkg-query -W -f='${Status}' afl++ 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends afl++; } </dev/null
out=build/fuzz-updater
mkdir -p "$out"
AFL_HARDEN=1 afl-g++ -std=c++23 -O2 -g -I app/src tests/fuzz/updater_fuzz.cpp \
  app/src/updater/feed.cpp app/src/updater/semver.cpp app/src/updater/minisign.cpp \
  app/src/updater/zip_unpack.cpp app/src/platform/posix/files.cpp -lsodium -lzip -o "$out/updater_fuzz"
AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 \
  timeout --preserve-status "$seconds" afl-fuzz -i tests/fuzz/seeds-updater -o "$out/out" -t 2000 -- "$out/updater_fuzz" || true
echo "crashes: $(find "$out/out/default/crashes" -type f -name 'id:*' 2>/dev/null | wc -l)"
echo "hangs:   $(find "$out/out/default/hangs" -type f -name 'id:*' 2>/dev/null | wc -l)"
