#!/usr/bin/env bash
# Installs what is missing, builds the dev configuration (tests, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test. Each end-to-end test starts its own Xvfb
# display inside its own private D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j "$(nproc)"
