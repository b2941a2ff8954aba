# Packages made by CPack from the install rules: on Linux one Debian package
# with both programs, the codec layer and the documents (scripts/package.sh
# configures it with the prefix /usr and Debian's build flags); for Windows a
# zip of the two executables and the documents.
set(CPACK_PACKAGE_NAME ${MOVRA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the movra and gondo authors")
set(CPACK_PACKAGE_CONTACT "${MOVRA_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter of emulator recordings to AVI, and emulator launcher")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${MOVRA_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the binaries need, FFmpeg's among them, as dpkg-shlibdeps
  # finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The long description; CPack puts the summary above it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"The emulators of the Amstrad CPC, ZX Spectrum, Commodore 64 and MSX record
what they show and play as JVQ files (.jvq). movra turns such a recording
into an AVI file: uncompressed, to a file or to standard output for piping
into ffmpeg, or compressed by one of the codecs of FFmpeg's libavcodec that
an AVI can hold, lossless (FFV1, HuffYUV, Ut Video, ZMBV and others) or
lossy (Motion JPEG, MPEG-4, H.264).

gondo takes the files given to it (tapes, disks, snapshots, cartridges,
ROMs, palettes), decides from their names and contents which of the four
emulators they belong to, and starts that emulator with them. The emulators
themselves are not part of this package.")
endif()

include(CPack)
