#!/usr/bin/env bash
# Boots (boot COMPRESSOR.dll) or stops (stop) the Wine prefix that the
# Windows tests share. The prefix lives in the build tree; booting it once
# takes some seconds. The test compressor is installed under its four codes,
# "vidc.mvrt", "vidc.mvr3", "vidc.mvr5" and "vidc.mvr8".
set -euo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
case "$1" in
boot)
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    driver=$(winepath -w "$2")
    for code in mvrt mvr3 mvr5 mvr8; do
        wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Drivers32' \
            /v "vidc.$code" /t REG_SZ /d "$driver" /f >/dev/null 2>&1
    done
    wineserver -w
    ;;
stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
