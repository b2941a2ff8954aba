#!/usr/bin/env bash
# Boots (boot) or stops (stop) the Wine prefix that the Windows tests share.
# The prefix lives in the build tree; booting it once takes some seconds.
set -euo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
case "$1" in
boot)
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    ;;
stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
