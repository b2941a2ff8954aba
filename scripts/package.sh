#!/usr/bin/env bash
# Builds the packages into dist/ and checks them.
#   package.sh            the Debian package (build tree build-deb/), then lintian
#   package.sh --windows  also the Windows zip, from the cross-build in build-win/
# The Debian package is built with the prefix /usr and Debian's build flags;
# lintian must report no error, and the package must hold what it promises:
# both programs, the codec layer in its private directory, the manual pages,
# the copyright file and the changelog, the launcher's desktop entry, MIME
# package and icons, and dependencies on FFmpeg's libraries. Its movra,
# unpacked anywhere, finds the layer and lists codes.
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
[ ${#debs[@]} -eq 1 ] || fail "expected one package in $deb_build/packages"
deb="${debs[0]}"
cp "$deb" "$dist/"
echo "package: $dist/$(basename "$deb")"

# Every tag down to the informational and pedantic ones is shown; only
# errors fail.
echo "lintian $(basename "$deb"):"
status=0
report=$(lintian --display-info --pedantic --fail-on error "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[ $status -eq 0 ] || fail "lintian reports errors"
echo "lintian: no errors"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in ./usr/bin/movra ./usr/bin/gondo "./usr/lib/$multiarch/movra/libmovra_codecs.so" \
    ./usr/share/man/man1/movra.1.gz ./usr/share/man/man1/gondo.1.gz \
    ./usr/share/doc/movra-gondo/copyright ./usr/share/doc/movra-gondo/changelog.gz \
    ./usr/share/applications/gondo.desktop ./usr/share/mime/packages/gondo.xml \
    ./usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/gondo.png; do
    grep -qxF "$file" <<<"$contents" || fail "$file is missing from the package"
done
# The databases that desktops build from these are made on the machine that
# installs the package, by the triggers of shared-mime-info and
# desktop-file-utils, never shipped.
if grep -E '^\./usr/share/mime/[^p]|mimeinfo\.cache|icon-theme\.cache' <<<"$contents"; then
    fail "the package ships a generated cache"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for library in libavcodec libavformat libavutil libswscale; do
    grep -q "$library[0-9]" <<<"$depends" || fail "no dependency on $library: $depends"
done
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$deb_build/CPackConfig.cmake")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
[ "$("$unpacked/usr/bin/movra" --version)" = "movra $version" ] || fail "unpacked movra --version"
usage=$("$unpacked/usr/bin/movra" -h || true)
grep -q '^- fourcc codes: DIB ' <<<"$usage" || fail "unpacked movra lists no codes"
echo "package: contents, dependencies and the unpacked movra checked"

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
