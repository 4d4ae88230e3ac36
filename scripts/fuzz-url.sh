#!/usr/bin/env bash
# Fuzzes the URL parser with AFL++ for a while: bash scripts/fuzz-url.sh [seconds]
# Findings land in build/fuzz/out/default/crashes and hangs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
dpkg-query -W -f='${Status}' afl++ 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends afl++; } </dev/null
out=build/fuzz
mkdir -p "$out"
src=app/src/platform/url
AFL_HARDEN=1 afl-g++ -std=c++23 -O2 -g -I app/src tests/fuzz/url_fuzz.cpp \
  $src/url.cpp $src/host.cpp $src/encoding.cpp -licuuc -o "$out/url_fuzz"
AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 \
  timeout --preserve-status "$seconds" afl-fuzz -i tests/fuzz/seeds -o "$out/out" -t 1000 -- "$out/url_fuzz" || true
echo "crashes: $(find "$out/out/default/crashes" -type f -name 'id:*' 2>/dev/null | wc -l)"
echo "hangs:   $(find "$out/out/default/hangs" -type f -name 'id:*' 2>/dev/null | wc -l)"
