#!/usr/bin/env bash
# Builds the packages into dist/ and checks them.
#   package.sh            the Debian packages (build tree build-deb/), then lintian
#   package.sh --windows  also the Windows zip, from the cross-build in build-win/
# The Debian packages, movra (the converter), movra-codecs (its codec layer)
# and gondo (the launcher), are built with the prefix /usr and Debian's build
# flags; lintian must report no error or warning on any of them, and
# tests/install/debian_packages.sh checks what they hold and need, installs
# each into a clean root, upgrades movra-gondo to them and purges them.
# MOVRA_OLD_PACKAGE names a movra-gondo package to upgrade from; without it
# that script makes one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb_build="${MOVRA_DEB_BUILD_DIR:-$root/build-deb}"
win_build="${MOVRA_WINDOWS_BUILD_DIR:-$root/build-win}"
dist="${MOVRA_DIST_DIR:-$root/dist}"
windows=false
[ "${1:-}" = --windows ] && windows=true

if $windows; then
    bash "$root/scripts/setup.sh" package windows
else
    bash "$root/scripts/setup.sh" package
fi
mkdir -p "$dist"

fail() {
    echo "package: $*" >&2
    exit 1
}

# Debian's hardening flags, and its way of stripping.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$root" -B "$deb_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DMOVRA_TESTS=OFF -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_STRIP="$root/scripts/debian_strip.sh" >/dev/null
cmake --build "$deb_build" -j "$(nproc)"
rm -rf "$deb_build/packages"
(cd "$deb_build" && cpack -G DEB >/dev/null)
debs=("$deb_build"/packages/*.deb)
names=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort | tr '\n' ' ')
[ "$names" = "gondo movra movra-codecs " ] || fail "expected the packages gondo, movra and movra-codecs, not $names"
rm -f "$dist"/movra-gondo_*.deb "$dist"/movra_*.deb "$dist"/movra-codecs_*.deb "$dist"/gondo_*.deb
cp "${debs[@]}" "$dist/"
for deb in "${debs[@]}"; do
    echo "package: $dist/$(basename "$deb"), $(stat -c %s "$deb") bytes"
done

# Every tag down to the informational and pedantic ones is shown; errors and
# warnings fail.
echo "lintian:"
status=0
report=$(lintian --display-info --pedantic --fail-on error,warning "${debs[@]}" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[ $status -eq 0 ] || fail "lintian reports errors or warnings"
echo "lintian: no errors or warnings"

bash "$root/tests/install/debian_packages.sh" "$deb_build" "$deb_build/packages" ${MOVRA_OLD_PACKAGE:+"$MOVRA_OLD_PACKAGE"} ||
    fail "the Debian packages fail their checks"

if $windows; then
    bash "$root/scripts/build.sh" --windows >/dev/null
    rm -rf "$win_build/packages"
    (cd "$win_build" && cpack -G ZIP >/dev/null)
    zips=("$win_build"/packages/*.zip)
    [ ${#zips[@]} -eq 1 ] || fail "expected one zip in $win_build/packages"
    cp "${zips[0]}" "$dist/"
    echo "package: $dist/$(basename "${zips[0]}")"
    cmake -E tar tf "${zips[0]}"
fi
