#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages: Python
# draws the launcher's icon; desktop-file-utils, shared-mime-info and gio
# (libglib2.0-bin) check and use its desktop integration; a private session
# bus (dbus-daemon's dbus-run-session) and libdbus-1 for the stand-in
# notification service test its desktop notifications, which the launcher
# sends through libsystemd0's sd-bus; GStreamer is a second player of the
# codec files; bc does the benchmarks' arithmetic; libpng writes the
# converter's thumbnails, which tumbler, a thumbnailing service, makes in a
# test; bash-completion loads the programs' completions in a test.
# Idempotent: packages already present are left alone.
#   setup.sh            the native build, its tests and the demo
#   setup.sh windows    also the Windows cross-build and Wine to run it
#   setup.sh sanitizers also clang with its sanitizer and libFuzzer runtimes
#   setup.sh package    also what builds and checks the Debian package
#   setup.sh bench      also GNU time (peak memory) and perf for the benchmarks
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev
  ffmpeg mediainfo gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  binutils groff-base gzip bc
  python3
  desktop-file-utils shared-mime-info libglib2.0-bin
  dbus-daemon libdbus-1-dev libsystemd0
  libpng-dev tumbler bash-completion
  e2fsprogs
)
for extra in "$@"; do
  case "$extra" in
    windows) packages+=(g++-mingw-w64-x86-64 wine wine64 icoutils python3) ;;
    sanitizers) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
    package) packages+=(dpkg-dev file lintian) ;;
    bench) packages+=(time linux-perf) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
