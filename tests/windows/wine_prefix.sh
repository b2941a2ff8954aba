#!/usr/bin/env bash
# Boots (boot COMPRESSOR.dll) or stops (stop) the Wine prefix that the
# Windows tests share. The prefix lives in the build tree; booting it once
# takes some seconds. The test compressor is installed under its four codes,
# "vidc.mvrt", "vidc.mvr3", "vidc.mvr5" and "vidc.mvr8".
set -euo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# As the tests start Wine: with the memory laid out without randomization,
# where the system lets a process ask for it (see use_quiet_wine).
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then fixed=(setarch "$(uname -m)" -R); fi
case "$1" in
boot)
    mkdir -p "$WINEPREFIX"
    "${fixed[@]}" wineboot -i >/dev/null 2>&1
    driver=$("${fixed[@]}" winepath -w "$2")
    for code in mvrt mvr3 mvr5 mvr8; do
        "${fixed[@]}" wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Drivers32' \
            /v "vidc.$code" /t REG_SZ /d "$driver" /f >/dev/null 2>&1
    done
    wineserver -w
    ;;
stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
