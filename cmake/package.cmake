# Packages made by CPack from the install rules: on Linux a Debian package
# for each install component (scripts/package.sh configures the tree with the
# prefix /usr and Debian's build flags); for Windows one zip of the two
# executables and the documents.
#
# The Debian packages, from the one source movra-gondo:
#   movra         the converter, its manual page and the sample recording;
#                 it recommends the codec layer and converts without it
#                 (uncompressed, and no codes listed)
#   movra-codecs  the codec layer, the only package that depends on FFmpeg's
#                 libraries; it needs the converter of its own version, whose
#                 interface it was built for
#   gondo         the launcher with its manual page and desktop files
# Until this version one package, movra-gondo, held them all; it was never
# made in a version above 20261220, the version these packages also start
# from. So each of them breaks and replaces movra-gondo up to that version:
# apt takes over its files and removes it, and each new package installs,
# and purges, on its own.
set(CPACK_PACKAGE_NAME ${MOVRA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the movra and gondo authors")
set(CPACK_PACKAGE_CONTACT "${MOVRA_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter of emulator recordings to AVI, and emulator launcher")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${MOVRA_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL converter codecs launcher)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SOURCE ${MOVRA_PACKAGE_NAME})
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries each package's binaries need, as dpkg-shlibdeps finds them:
  # FFmpeg's for the codec layer alone.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(single_package "${MOVRA_PACKAGE_NAME} (<= 20261220)")
  foreach(part CONVERTER CODECS LAUNCHER)
    set(CPACK_DEBIAN_${part}_PACKAGE_NAME ${MOVRA_${part}_PACKAGE})
    set(CPACK_DEBIAN_${part}_PACKAGE_BREAKS ${single_package})
    set(CPACK_DEBIAN_${part}_PACKAGE_REPLACES ${single_package})
  endforeach()

  set(CPACK_DEBIAN_CONVERTER_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_CONVERTER_PACKAGE_RECOMMENDS ${MOVRA_CODECS_PACKAGE})
  set(CPACK_DEBIAN_CONVERTER_PACKAGE_SUGGESTS ffmpeg)
  # Each description's first line is the package's summary (no
  # CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack would put above it).
  set(CPACK_DEBIAN_CONVERTER_DESCRIPTION
"converter of emulator recordings to AVI
The emulators of the Amstrad CPC, ZX Spectrum, Commodore 64 and MSX record
what they show and play as JVQ files (.jvq). movra turns such a recording
into an uncompressed AVI file, to a file or to standard output for piping
into ffmpeg, and describes a recording and estimates its size.
.
With the package movra-codecs it also writes compressed AVI files, through
the codecs of FFmpeg's libavcodec. A sample recording to try it on is in
/usr/share/doc/movra/examples.")

  set(CPACK_DEBIAN_CODECS_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_CODECS_PACKAGE_DEPENDS "${MOVRA_CONVERTER_PACKAGE} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_CODECS_DESCRIPTION
"codecs for movra, the converter of emulator recordings
movra turns the JVQ recordings of the emulators of the Amstrad CPC, ZX
Spectrum, Commodore 64 and MSX into AVI files. This package holds its codec
layer over FFmpeg's libraries, with which movra compresses the video with
one of the codecs of libavcodec that an AVI can hold: lossless (FFV1,
HuffYUV, Ut Video, ZMBV and others) or lossy (Motion JPEG, MPEG-4, H.264).
movra -h lists the codes of the codecs installed.")

  # The emulators are in otherosfs, and so is what starts them.
  set(CPACK_DEBIAN_LAUNCHER_PACKAGE_SECTION otherosfs)
  # gondo loads libsystemd (sd-bus) only to show a failure as a desktop
  # notification, and runs without it: not a dependency, but found with
  # gondo in all but unusual installations, so recommended.
  set(CPACK_DEBIAN_LAUNCHER_PACKAGE_RECOMMENDS libsystemd0)
  set(CPACK_DEBIAN_LAUNCHER_DESCRIPTION
"launcher of home-computer emulators for their files
gondo takes the files given to it (tapes, disks, snapshots, cartridges,
ROMs, palettes), decides from their names and contents which of the
emulators of the Amstrad CPC, ZX Spectrum, Commodore 64 and MSX they belong
to, and starts that emulator with them. Its desktop entry and MIME types
let a desktop open these files with it. The emulators themselves are not
part of this package.")
endif()

include(CPack)
