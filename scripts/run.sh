#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts Pindrel. Without a
# display it starts a virtual one (Xvfb) and says so. Arguments go to pindrel (e.g. --minimized).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting Pindrel on a virtual X display (Xvfb)."
  read_end=$(mktemp -u)
  mkfifo "$read_end"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$read_end" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$read_end"' EXIT
  read -r display_number <"$read_end"
  export DISPLAY=":$display_number"
  echo "Xvfb is on DISPLAY=$DISPLAY"
fi
build/release/app/pindrel "$@"
