#!/usr/bin/env bash
# Installs what is missing, builds the portable layers alone (core), then the dev configuration
# (tests, AddressSanitizer and UndefinedBehaviorSanitizer), and runs every test. Each end-to-end test starts its own Xvfb
# display inside its own private D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The portable layers (the application, the platform API, the in-memory backend) build and
# pass their tests on a machine without GTK or WebKit: pkg-config finds nothing here.
no_pkg_config=$(mktemp -d)
trap 'rm -rf "$no_pkg_config"' EXIT
PKG_CONFIG_PATH=$no_pkg_config PKG_CONFIG_LIBDIR=$no_pkg_config cmake --preset core
PKG_CONFIG_PATH=$no_pkg_config PKG_CONFIG_LIBDIR=$no_pkg_config cmake --build --preset core
ctest --preset core -j "$(nproc)"
# The same tests under ThreadSanitizer: the update task's thread, the main loop and the callers
# of install_pending meet in them.
PKG_CONFIG_PATH=$no_pkg_config PKG_CONFIG_LIBDIR=$no_pkg_config cmake --preset tsan
PKG_CONFIG_PATH=$no_pkg_config PKG_CONFIG_LIBDIR=$no_pkg_config cmake --build --preset tsan
ctest --preset tsan -j "$(nproc)"

# The Windows executables, cross-compiled, and their tests under Wine.
bash scripts/test-windows.sh

# The Debian package, checked by Debian's tools and started as installed.
bash scripts/test-package.sh

# The accessibility audit of the built-in pages runs axe-core in the real engine.
axe=build/npm/node_modules/axe-core/axe.min.js
if [[ ! -f "$axe" ]]; then
  command -v npm >/dev/null || { echo "npm is needed for the accessibility audit" >&2; exit 1; }
  npm install --silent --no-audit --no-fund --prefix build/npm axe-core@4.10.3 </dev/null
fi

cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j "$(nproc)"
