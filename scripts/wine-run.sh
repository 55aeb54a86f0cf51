#!/usr/bin/env bash
# Runs a Windows program under wine in Tidewatch's private wine prefix
# (build/wine unless TW_WINEPREFIX says otherwise), without wine's debug
# output. The prefix is made on first use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${TW_WINEPREFIX:-$root/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
wine=${TW_WINE:-/usr/lib/wine/wine64}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
fi
exec "$wine" "$@"
