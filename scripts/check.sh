#!/usr/bin/env bash
# Everything a change must pass, as CI runs it: the test suite (the Windows
# programs under Wine), the Debian package checked by lintian and the
# Windows zip, the suite again under ASan and UBSan, then every fuzz target
# for a bounded time from its starting corpus. The first that fails fails
# the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/test.sh"
bash "$root/scripts/package.sh" --windows
bash "$root/scripts/sanitize.sh"
bash "$root/scripts/fuzz.sh" 30
