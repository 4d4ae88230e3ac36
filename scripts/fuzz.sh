#!/usr/bin/env bash
# Fuzzes one target with AFL++ for a while, starting from its kept corpus:
#   bash scripts/fuzz.sh url|updater|settings|permission_set|bridge [seconds]
# Findings land in build/fuzz/out/<target>/default/crashes and hangs. Inputs worth keeping go
# to tests/fuzz/corpus/<target>/, which the tests replay under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?which target}
seconds=${2:-1800}
bash scripts/install-deps.sh
dpkg-query -W -f='${Status}' afl++ 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends afl++; } </dev/null
build=build/fuzz
if [[ ! -f $build/build.ninja ]]; then
  AFL_HARDEN=1 cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=afl-g++ \
    -DPINDREL_GTK=OFF -DPINDREL_TESTS=OFF -DPINDREL_FUZZ=ON >/dev/null
fi
AFL_HARDEN=1 cmake --build $build --target "${target}_fuzz"
out=$build/out/$target
mkdir -p "$out"
AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 \
  timeout --preserve-status "$seconds" afl-fuzz -i "tests/fuzz/corpus/$target" -o "$out" -t 2000 -- \
  "$build/tests/fuzz/${target}_fuzz" || true
grep -E "execs_done|corpus_count|saved_crashes|saved_hangs" "$out/default/fuzzer_stats" || true
