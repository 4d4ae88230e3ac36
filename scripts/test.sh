#!/usr/bin/env bash
# Installs what is missing, builds the portable layers alone (tsan), the Windows executables,
# the Debian package, then the dev configuration (tests, AddressSanitizer and
# UndefinedBehaviorSanitizer), and runs every test. Each end-to-end test starts its own Xvfb
# display inside its own private D-Bus session. Prints the time of each phase and the slowest
# ctest entries at the end, also when a phase fails.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=$(mktemp)
no_pkg_config=$(mktemp -d)
report() {
  local status=$?
  python3 scripts/timings.py "$timings" build/*/ctest-junit.xml || true
  if command -v ccache >/dev/null; then
    echo -e "\n== The compiler cache in this run"
    ccache --show-stats | sed -n 's/^ *\(Hits\|Misses\): */  \1: /p'
  fi
  rm -rf "$timings" "$no_pkg_config"
  exit "$status"
}
trap report EXIT

# phase NAME COMMAND...: runs the command and notes its wall time under NAME.
phase() {
  local name=$1 started status=0
  shift
  echo "== $name"
  started=$(date +%s%N)
  "$@" || status=$?
  printf '%s\t%d\t%d\n' "$name" $((($(date +%s%N) - started) / 1000000)) "$status" >>"$timings"
  return "$status"
}
# ctest_run PRESET: one preset's tests, in parallel, their times kept for the report.
ctest_run() {
  ctest --preset "$1" -j "${2:-$(nproc)}" --output-junit "$PWD/build/$1/ctest-junit.xml"
}
# Without GTK or WebKit visible: pkg-config finds nothing.
without_gtk() {
  PKG_CONFIG_PATH=$no_pkg_config PKG_CONFIG_LIBDIR=$no_pkg_config "$@"
}

phase "install" bash scripts/install-deps.sh

command -v ccache >/dev/null && ccache --zero-stats >/dev/null

# The sanitizer builds carry line tables only: all that their reports need, in a third less
# compile time than full debug information. (A build for a debugger: -DCMAKE_CXX_FLAGS_DEBUG=-g.)
line_tables=(-DCMAKE_CXX_FLAGS_DEBUG=-g1)

# The portable layers (the application, the platform API, the in-memory backend) build and
# pass their tests on a machine without GTK or WebKit (pkg-config finds nothing here), under
# ThreadSanitizer: the update task's thread, the main loop and the callers of install_pending
# meet in them. The dev build runs the same tests again under AddressSanitizer and UBSan.
phase "tsan: configure" without_gtk cmake --preset tsan "${line_tables[@]}"
phase "tsan: build" without_gtk cmake --build --preset tsan
phase "tsan: tests" ctest_run tsan

# The Windows executables, cross-compiled, and their tests under Wine.
phase "win64: libraries" bash scripts/mingw-deps.sh
phase "win64: WebView2 SDK" bash scripts/webview2-sdk.sh
phase "win64: configure" cmake --preset win64
phase "win64: build" cmake --build --preset win64
phase "win64: Wine tests" bash scripts/test-windows.sh --built

# The Debian package, checked by Debian's tools and started as installed.
phase "release: configure" cmake --preset release
phase "release: build" cmake --build --preset release
phase "release: package and its checks" bash scripts/test-package.sh --built

# The accessibility audit of the built-in pages runs axe-core in the real engine.
axe=build/npm/node_modules/axe-core/axe.min.js
if [[ ! -f "$axe" ]]; then
  command -v npm >/dev/null || { echo "npm is needed for the accessibility audit" >&2; exit 1; }
  phase "dev: axe-core" npm install --silent --no-audit --no-fund --prefix build/npm axe-core@4.10.3 </dev/null
fi

phase "dev: configure" cmake --preset dev "${line_tables[@]}"
phase "dev: build" cmake --build --preset dev
# As many entries at a time as cores: with one more, the end-to-end entries overlap their waits
# better, but a tray test once missed its item's registration under that load.
phase "dev: tests" ctest_run dev
