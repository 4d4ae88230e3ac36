#!/usr/bin/env bash
# Runs one Windows program under Wine, bounded in time. scripts/test-windows.sh makes the prefix
# and keeps one wineserver for the whole run; run alone, this makes a prefix of its own.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/pindrel-wine-$(id -u)}
export WINEARCH=win64
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
export WINEDEBUG=${WINEDEBUG:--all,err+module}
[[ -f $WINEPREFIX/system.reg ]] || timeout 120 wineboot -i >/dev/null 2>&1
exec timeout "${PINDREL_WINE_TIMEOUT:-120}" wine "$@"
