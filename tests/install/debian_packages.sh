#!/usr/bin/env bash
# The Debian packages as a machine gets them.
#   debian_packages.sh BUILD_DIR PACKAGE_DIR [OLD_PACKAGE]
# BUILD_DIR is the tree the packages were made from (configured with the
# prefix /usr), PACKAGE_DIR holds movra, movra-codecs and gondo, and
# OLD_PACKAGE is the single package movra-gondo that they replace; without
# it, one is made here with that name, version and files.
#
# Checked: the control data (versions, dependencies: FFmpeg's libraries in
# movra-codecs alone; relations to each other and to movra-gondo); the
# contents (every file of the installation in exactly the package meant for
# it, nothing else). Then, as root, each package installed into a clean root
# of its own by dpkg, whose database is this machine's with FFmpeg's
# libraries left out, so that a dependency on them shows; there the
# converter without its layer converts the sample recording into an AVI that
# ffmpeg gives back exactly, and lists no codes; with the layer it lists
# them. Then the upgrade from movra-gondo, by apt as the README says and by
# dpkg, and the purge of each package on its own, which leaves the root as
# it was. Nothing of this machine is changed: the roots, the package
# databases and apt's state are scratch directories.
set -euo pipefail

build=$(cd "$1" && pwd)
packages=$(cd "$2" && pwd)
old_package="${3:-}"

converter=movra
codecs=movra-codecs
launcher=gondo
single=movra-gondo
# The last version of movra-gondo, the one that held every file.
single_version=20261220
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
ffmpeg_libraries='libavcodec|libavformat|libavutil|libswscale|libswresample|libavfilter|libavdevice|libpostproc'

failures=0
passed=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# The end of a part of the checks, which passed when nothing failed in it.
part() {
    if [ $failures -eq $passed ]; then echo "ok: $*"; else echo "failed: $*" >&2; fi
    passed=$failures
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

deb_of() {
    echo "$packages/${1}_${version}_${arch}.deb"
}
for p in $converter $codecs $launcher; do
    [ -f "$(deb_of $p)" ] || { echo "no package $(deb_of $p)" >&2; exit 1; }
done

# --- control data -----------------------------------------------------------

field() {
    dpkg-deb -f "$(deb_of "$1")" "$2"
}
# One relation of a field, exactly as written, among the comma-separated ones.
has_relation() {
    tr ',' '\n' <<<"$1" | sed 's/^ *//; s/ *$//' | grep -qxF "$2"
}

for p in $converter $codecs $launcher; do
    [ "$(field $p Package)" = "$p" ] || fail "$p: Package is $(field $p Package)"
    [ "$(field $p Version)" = "$version" ] || fail "$p: Version is $(field $p Version), not $version"
    [ "$(field $p Source)" = "$single" ] || fail "$p: Source is $(field $p Source)"
    for f in Breaks Replaces; do
        has_relation "$(field $p $f)" "$single (<= $single_version)" || fail "$p: $f is '$(field $p $f)'"
    done
done

# The relations each package has, or has not: package | has it (yes or no)
# | the fields | the relation, an extended regular expression of the whole.
any_version='( \(.*\))?'
ffmpeg="(${ffmpeg_libraries})[0-9]+$any_version"
while IFS='|' read -r p wanted fields relation; do
    relations=""
    for f in $fields; do relations="$relations,$(field "$p" "$f")"; done
    found=no
    if tr ',|' '\n\n' <<<"$relations" | sed 's/^ *//; s/ *$//' | grep -qxE "$relation"; then found=yes; fi
    [ $found = "$wanted" ] || fail "$p: $fields match $relation: $wanted expected, in $relations"
done <<EOF
$converter|yes|Depends|libc6$any_version
$converter|yes|Depends|libpng16-16$any_version
$converter|no|Depends Pre-Depends|$codecs$any_version
$converter|yes|Recommends|$codecs
$converter|no|Depends Pre-Depends Recommends|$ffmpeg
$codecs|yes|Depends|libavcodec[0-9]+$any_version
$codecs|yes|Depends|libavformat[0-9]+$any_version
$codecs|yes|Depends|libavutil[0-9]+$any_version
$codecs|yes|Depends|libswscale[0-9]+$any_version
$codecs|yes|Depends|$converter \(= $version\)
$launcher|yes|Depends|libc6$any_version
$launcher|no|Depends Pre-Depends|libsystemd0$any_version
$launcher|yes|Recommends|libsystemd0
$launcher|no|Depends Pre-Depends Recommends|$ffmpeg
$launcher|no|Depends Pre-Depends Recommends|($converter|$codecs)$any_version
EOF
# gondo needs the C library alone: libc6 is its one dependency.
launcher_depends=$(field $launcher Depends)
grep -qxE "libc6( \([^),]*\))?" <<<"$launcher_depends" || fail "$launcher: Depends is '$launcher_depends', not libc6 alone"
[ -z "$(field $launcher Pre-Depends)" ] || fail "$launcher: Pre-Depends is '$(field $launcher Pre-Depends)'"
part "control data"

# --- contents ---------------------------------------------------------------

# The package meant for each file of the installation.
package_for() {
    case "$1" in
        ./usr/bin/movra | ./usr/share/man/man1/movra.1.gz | ./usr/share/doc/movra/* | \
            ./usr/libexec/movra/movra-thumbnailer | ./usr/share/thumbnailers/movra.thumbnailer | \
            ./usr/share/mime/packages/movra.xml | ./usr/share/icons/hicolor/*/mimetypes/video-x-jvq.png | \
            ./usr/share/bash-completion/completions/movra) echo $converter ;;
        ./usr/lib/"$multiarch"/movra/* | ./usr/share/doc/movra-codecs/*) echo $codecs ;;
        ./usr/bin/gondo | ./usr/share/man/man1/gondo.1.gz | ./usr/share/doc/gondo/* | \
            ./usr/share/applications/gondo.desktop | ./usr/share/mime/packages/gondo.xml | \
            ./usr/share/icons/hicolor/*/apps/gondo.png | ./usr/share/bash-completion/completions/gondo) echo $launcher ;;
        *) echo none ;;
    esac
}
files_of() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $NF}' | sort
}

staged="$scratch/staged"
DESTDIR="$staged" cmake --install "$build" >/dev/null
installed=$(cd "$staged" && find . ! -type d | sort)
for p in $converter $codecs $launcher; do
    files_of "$(deb_of $p)" >"$scratch/$p.files"
done
while read -r file; do
    meant=$(package_for "$file")
    if [ "$meant" = none ]; then
        fail "no package is meant to hold $file"
        continue
    fi
    for p in $converter $codecs $launcher; do
        if grep -qxF "$file" "$scratch/$p.files"; then
            [ "$p" = "$meant" ] || fail "$file is in $p, not only in $meant"
        elif [ "$p" = "$meant" ]; then
            fail "$file is missing from $meant"
        fi
    done
done <<<"$installed"
for p in $converter $codecs $launcher; do
    extra=$(comm -23 "$scratch/$p.files" <(echo "$installed"))
    [ -z "$extra" ] || fail "$p holds files the installation has not: $extra"
done

# What each package must hold, whatever else it does.
while read -r p file; do
    grep -qxF "$file" "$scratch/$p.files" || fail "$file is missing from $p"
done <<EOF
$converter ./usr/bin/movra
$converter ./usr/share/man/man1/movra.1.gz
$converter ./usr/share/doc/$converter/copyright
$converter ./usr/share/doc/$converter/changelog.gz
$converter ./usr/share/doc/$converter/examples/sample.jvq
$converter ./usr/libexec/movra/movra-thumbnailer
$converter ./usr/share/thumbnailers/movra.thumbnailer
$converter ./usr/share/mime/packages/movra.xml
$converter ./usr/share/icons/hicolor/16x16/mimetypes/video-x-jvq.png
$converter ./usr/share/icons/hicolor/256x256/mimetypes/video-x-jvq.png
$converter ./usr/share/bash-completion/completions/movra
$codecs ./usr/lib/$multiarch/movra/libmovra_codecs.so
$codecs ./usr/share/doc/$codecs/copyright
$codecs ./usr/share/doc/$codecs/changelog.gz
$launcher ./usr/bin/gondo
$launcher ./usr/share/man/man1/gondo.1.gz
$launcher ./usr/share/doc/$launcher/copyright
$launcher ./usr/share/doc/$launcher/changelog.gz
$launcher ./usr/share/applications/gondo.desktop
$launcher ./usr/share/mime/packages/gondo.xml
$launcher ./usr/share/icons/hicolor/16x16/apps/gondo.png
$launcher ./usr/share/icons/hicolor/256x256/apps/gondo.png
$launcher ./usr/share/bash-completion/completions/gondo
EOF
# The databases that desktops build from the desktop files are made on the
# machine that installs the package, by the triggers of shared-mime-info and
# desktop-file-utils, never shipped.
if grep -hE '^\./usr/share/mime/[^p]|mimeinfo\.cache|icon-theme\.cache' "$scratch"/*.files; then
    fail "a package ships a generated cache"
fi
part "contents"

# The single package of before: every file of the three, its documents in
# its own directory, and no sample.
if [ -z "$old_package" ]; then
    old="$scratch/old"
    mkdir -p "$old/DEBIAN"
    for p in $converter $codecs $launcher; do
        dpkg-deb -x "$(deb_of $p)" "$old"
        rm -rf "$old/usr/share/doc/$p"
    done
    mkdir -p "$old/usr/share/doc/$single"
    dpkg-deb --fsys-tarfile "$(deb_of $converter)" |
        tar -x -C "$old/usr/share/doc/$single" --strip-components=5 \
            ./usr/share/doc/$converter/copyright ./usr/share/doc/$converter/changelog.gz \
            ./usr/share/doc/$converter/README.md.gz
    cat >"$old/DEBIAN/control" <<EOF
Package: $single
Version: $single_version
Architecture: $arch
Maintainer: $(field $converter Maintainer)
Depends: $(field $codecs Depends | sed "s/$converter ([^)]*), //")
Section: video
Priority: optional
Description: converter of emulator recordings to AVI, and emulator launcher
 Both programs, the codec layer and the launcher's desktop files.
EOF
    old_package="$scratch/$single.deb"
    dpkg-deb --root-owner-group -b "$old" "$old_package" >/dev/null
fi
[ "$(dpkg-deb -f "$old_package" Package) $(dpkg-deb -f "$old_package" Version)" = "$single $single_version" ] ||
    fail "$old_package is not $single $single_version"

if [ "$(id -u)" -ne 0 ]; then
    echo "debian_packages: the installations need root; only the control data and contents were checked" >&2
    [ $failures -eq 0 ] || exit 1
    exit 0
fi

# --- clean roots ------------------------------------------------------------

# A root with a package database of its own: this machine's installed
# packages (without these, and with FFmpeg's libraries when asked), owning
# no file there, so that dpkg checks dependencies as here and installs into
# an empty tree.
roots=0
new_root() {
    local with_ffmpeg=$1 exclude="movra|movra-codecs|gondo|movra-gondo"
    roots=$((roots + 1))
    root="$scratch/root$roots"
    admin="$scratch/admin$roots"
    mkdir -p "$root" "$admin/info" "$admin/updates" "$admin/triggers"
    : >"$admin/available"
    $with_ffmpeg || exclude="$exclude|(${ffmpeg_libraries})[0-9]+"
    awk -v RS= -v ORS='\n\n' -v exclude="^Package: ($exclude)\n" \
        '/\nStatus: install ok installed\n/ && $0 !~ exclude' /var/lib/dpkg/status |
        grep -v '^Triggers-' >"$admin/status"
    local list
    for list in /var/lib/dpkg/info/*.list; do
        : >"$admin/info/${list##*/}"
    done
}
in_root() {
    dpkg --admindir="$admin" --instdir="$root" "$@" </dev/null
}
# apt, on the root's database alone: no sources, no configuration or hooks
# of this machine.
apt_in_root() {
    local state="$scratch/apt$roots"
    mkdir -p "$state/parts" "$state/lists/partial" "$state/cache/archives/partial" "$state/log"
    cat >"$state/apt.conf" <<EOF
Dir::Etc::Parts "$state/parts";
Dir::Etc::PreferencesParts "$state/parts";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$state/parts";
Dir::State "$state";
Dir::State::status "$admin/status";
Dir::Cache "$state/cache";
Dir::Log "$state/log";
DPkg::Options { "--admindir=$admin"; "--instdir=$root"; };
EOF
    APT_CONFIG="$state/apt.conf" DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@" </dev/null
}
state_of() {
    in_root --status "$1" 2>/dev/null | sed -n 's/^Status: //p'
}
# Every file of a package is there and belongs to it.
holds_all() {
    local p=$1 file owner
    while read -r file; do
        [ -f "$root/${file#./}" ] || { fail "$p: ${file#.} is not in the root"; continue; }
        owner=$(in_root -S "${file#.}" 2>/dev/null | cut -d: -f1)
        [ "$owner" = "$p" ] || fail "$p: ${file#.} belongs to '$owner'"
    done <"$scratch/$p.files"
}
# The root holds nothing, and its database knows none of the packages.
empty_root() {
    local left p
    left=$(cd "$root" && find . -mindepth 1 | sort)
    [ -z "$left" ] || fail "$1: left in the root: $left"
    for p in $converter $codecs $launcher $single; do
        [ -z "$(state_of $p)" ] || [ "$(state_of $p)" = "unknown ok not-installed" ] ||
            fail "$1: $p is still known as '$(state_of $p)'"
    done
}
movra_in_root() {
    "$root/usr/bin/movra" "$@"
}

# The sample converted by the root's movra comes back exactly: the pictures
# and the sound that jvqmake put into it.
sample_converts() {
    local what=$1 avi="$scratch/sample$roots.avi" probe
    local sample="$root/usr/share/doc/$converter/examples/sample.jvq"
    cmp -s "$sample" "$build/doc/sample.jvq" || fail "$what: the sample is not the one jvqmake made"
    movra_in_root "$sample" >/dev/null 2>&1 || fail "$what: the sample is not described"
    if ! movra_in_root "$sample" "$avi" 2>"$scratch/err"; then
        fail "$what: the sample does not convert: $(cat "$scratch/err")"
        return
    fi
    grep -q '50 frames (0 unused)' "$scratch/err" || fail "$what: summary $(cat "$scratch/err")"
    probe=$(ffprobe -v error -count_frames -show_entries \
        stream=codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,channels \
        -of compact=p=0:nk=1 "$avi")
    [ "$probe" = "$(printf 'rawvideo|160|100|25/1|50\npcm_u8|11025|1|0/0|50')" ] ||
        fail "$what: ffprobe reads $probe"
    ffmpeg -nostdin -v error -y -i "$avi" -map 0:v -f rawvideo -pix_fmt bgr24 "$scratch/v.raw" \
        -map 0:a -f u8 -c:a pcm_u8 "$scratch/a.raw" || fail "$what: ffmpeg cannot read the AVI"
    cmp -s "$scratch/v.raw" "$build/doc/sample.bgr24" || fail "$what: the pictures differ"
    cmp -s "$scratch/a.raw" "$build/doc/sample.pcm" || fail "$what: the sound differs"
}
# The root's thumbnailer, as its entry names it, makes the sample's
# thumbnail: 160 x 100 in 128 x 80.
thumbnails_the_sample() {
    local what=$1 png="$scratch/thumbnail$roots.png" exec probe
    exec=$(sed -n 's/^Exec=\([^ ]*\) -s %s %i %o$/\1/p' "$root/usr/share/thumbnailers/movra.thumbnailer")
    [ "$exec" = /usr/libexec/movra/movra-thumbnailer ] || fail "$what: the thumbnailer entry names '$exec'"
    if ! "$root$exec" -s 128 "$root/usr/share/doc/$converter/examples/sample.jvq" "$png" 2>"$scratch/err"; then
        fail "$what: no thumbnail of the sample: $(cat "$scratch/err")"
        return
    fi
    probe=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$png")
    [ "$probe" = "png,128,80" ] || fail "$what: the thumbnail is $probe"
}
codes_listed() {
    movra_in_root -h 2>/dev/null | grep '^- fourcc codes:' || true
}

# --- each package alone -----------------------------------------------------

# The converter and the launcher install where no FFmpeg library is; the
# converter converts the sample without its layer and lists no codes; each
# purges on its own.
for p in $converter $launcher; do
    new_root false
    if ! in_root -i "$(deb_of $p)" >"$scratch/log" 2>&1; then
        fail "$p does not install without FFmpeg's libraries: $(cat "$scratch/log")"
        continue
    fi
    [ "$(state_of $p)" = "install ok installed" ] || fail "$p: $(state_of $p)"
    holds_all $p
    if [ $p = $converter ]; then
        [ "$(movra_in_root --version)" = "movra $version" ] || fail "$p: movra --version"
        sample_converts "$p without its layer"
        thumbnails_the_sample "$p"
        [ -z "$(codes_listed)" ] || fail "$p without its layer lists $(codes_listed)"
        # A code then fails before anything is created.
        if movra_in_root "$root/usr/share/doc/$converter/examples/sample.jvq" "$scratch/c.avi" FFV1 \
            2>"$scratch/err"; then
            fail "$p without its layer converts with a code"
        fi
        grep -qx 'error: something went wrong!' "$scratch/err" || fail "$p, a code without the layer: $(cat "$scratch/err")"
        needed='codec mode needs the codec layer, from the movra-codecs package'
        grep -qx "movra: $needed" "$scratch/err" || fail "$p, a code without the layer: $(cat "$scratch/err")"
        { movra_in_root -h || true; } | grep -qx -- "- $needed" || fail "$p without its layer: the usage text does not say so"
        [ ! -e "$scratch/c.avi" ] || fail "$p, a code without the layer created the target"
    else
        [ "$("$root/usr/bin/gondo" --version)" = "gondo $version" ] || fail "$p: gondo --version"
    fi
    in_root --purge $p >"$scratch/log" 2>&1 || fail "$p does not purge: $(cat "$scratch/log")"
    empty_root "$p alone"
done
part "movra and gondo install alone, without FFmpeg's libraries, and purge"

# The codec layer needs FFmpeg's libraries, and the converter of its version.
new_root false
if in_root -i "$(deb_of $converter)" "$(deb_of $codecs)" >"$scratch/log" 2>&1; then
    fail "$codecs installs where no FFmpeg library is"
fi
grep -qE "depends on libavcodec[0-9]+" "$scratch/log" || fail "$codecs without FFmpeg: $(cat "$scratch/log")"
in_root --purge $codecs $converter >/dev/null 2>&1 || true
empty_root "$codecs refused without FFmpeg"
new_root true
if in_root -i "$(deb_of $codecs)" >"$scratch/log" 2>&1; then
    fail "$codecs installs without $converter"
fi
grep -qF "depends on $converter (= $version)" "$scratch/log" || fail "$codecs without $converter: $(cat "$scratch/log")"
in_root --purge $codecs >/dev/null 2>&1 || true
empty_root "$codecs refused without $converter"

# With the converter: the codes are listed; purging the layer on its own
# leaves the converter as it is without it.
new_root true
in_root -i "$(deb_of $converter)" >/dev/null
in_root -i "$(deb_of $codecs)" >"$scratch/log" 2>&1 || fail "$codecs does not install: $(cat "$scratch/log")"
holds_all $codecs
[ -n "$(codes_listed)" ] || fail "$converter with $codecs lists no codes"
codes_listed | grep -q ' FFV1 ' || fail "$converter with $codecs: $(codes_listed)"
in_root --purge $codecs >"$scratch/log" 2>&1 || fail "$codecs does not purge: $(cat "$scratch/log")"
[ -z "$(codes_listed)" ] || fail "$converter lists codes after $codecs is purged"
holds_all $converter
sample_converts "$converter after $codecs is purged"
in_root --purge $converter >/dev/null
empty_root "$codecs, then $converter"
part "$codecs installs with $converter and FFmpeg's libraries only, and purges on its own"

# --- the upgrade from the single package ------------------------------------

old_files=$(files_of "$old_package")
# apt install ./x.deb .. as the README says: each of the new packages alone
# (the layer with its converter), and all three. movra-gondo goes; the new
# packages' files are there and theirs; purging them leaves nothing.
while read -r -a wanted; do
    new_root true
    in_root -i "$old_package" >"$scratch/log" 2>&1 || { fail "$old_package does not install: $(cat "$scratch/log")"; continue; }
    debs=()
    for p in "${wanted[@]}"; do debs+=("$(deb_of "$p")"); done
    if ! apt_in_root install "${debs[@]}" >"$scratch/log" 2>&1; then
        fail "apt does not replace $single by ${wanted[*]}: $(cat "$scratch/log")"
        continue
    fi
    [ "$(state_of $single)" = "" ] || [ "$(state_of $single)" = "unknown ok not-installed" ] ||
        [ "$(state_of $single)" = "deinstall ok not-installed" ] ||
        fail "after ${wanted[*]}: $single is '$(state_of $single)'"
    for p in "${wanted[@]}"; do
        [ "$(state_of "$p")" = "install ok installed" ] || fail "after ${wanted[*]}: $p is $(state_of "$p")"
        holds_all "$p"
    done
    [ ! -e "$root/usr/share/doc/$single" ] || fail "after ${wanted[*]}: /usr/share/doc/$single is left"
    for ((i = ${#wanted[@]} - 1; i >= 0; i--)); do
        in_root --purge "${wanted[i]}" >"$scratch/log" 2>&1 || fail "${wanted[i]} does not purge: $(cat "$scratch/log")"
    done
    empty_root "upgraded to ${wanted[*]}, purged"
done <<EOF
$converter
$launcher
$converter $codecs
$converter $codecs $launcher
EOF
part "apt replaces $single by each package and by all three"

# dpkg alone unpacks the three over movra-gondo, taking its files over
# (Replaces) while it is deconfigured (Breaks); removing movra-gondo then
# takes only its documents. The programs work, and every package purges on
# its own.
new_root true
in_root -i "$old_package" >/dev/null
if in_root -i "$(deb_of $launcher)" >"$scratch/log" 2>&1; then
    fail "dpkg installs $launcher beside $single without deconfiguring it"
fi
grep -qF "$launcher breaks $single (<= $single_version)" "$scratch/log" || fail "dpkg, $launcher beside $single: $(cat "$scratch/log")"
# dpkg then fails to configure movra-gondo again, which they break.
in_root --auto-deconfigure -i "$(deb_of $converter)" "$(deb_of $codecs)" "$(deb_of $launcher)" >"$scratch/log" 2>&1 || true
[ "$(grep -c "^Replacing files in old package $single " "$scratch/log")" = 3 ] ||
    fail "dpkg does not unpack the three over $single: $(cat "$scratch/log")"
in_root --purge $single >"$scratch/log" 2>&1 || fail "$single does not purge: $(cat "$scratch/log")"
for p in $converter $codecs $launcher; do
    [ "$(state_of $p)" = "install ok installed" ] || fail "dpkg upgrade: $p is $(state_of $p)"
    holds_all $p
done
while read -r file; do
    case "$file" in ./usr/share/doc/$single/*) continue ;; esac
    [ -f "$root/${file#./}" ] || fail "dpkg upgrade: ${file#.} of $single is gone"
done <<<"$old_files"
codes_listed | grep -q ' FFV1 ' || fail "dpkg upgrade: $converter lists no codes"
for p in $launcher $codecs $converter; do
    in_root --purge $p >"$scratch/log" 2>&1 || fail "dpkg upgrade: $p does not purge: $(cat "$scratch/log")"
done
empty_root "dpkg upgrade, purged"
part "dpkg unpacks the three over $single and each purges on its own"

[ $failures -eq 0 ] || { echo "debian_packages: $failures failures" >&2; exit 1; }
echo "debian_packages: all checked"
