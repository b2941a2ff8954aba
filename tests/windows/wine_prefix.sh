#!/usr/bin/env bash
# Boots (boot COMPRESSOR.dll) or stops (stop) the Wine prefix that the
# Windows tests share. The prefix lives in the build tree; booting it once
# takes some seconds. The test compressor is installed as "vidc.mvrt".
set -euo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
case "$1" in
boot)
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Drivers32' \
        /v vidc.mvrt /t REG_SZ /d "$(winepath -w "$2")" /f >/dev/null 2>&1
    wineserver -w
    ;;
stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
