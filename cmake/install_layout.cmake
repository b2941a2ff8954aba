# Where an installation puts its files (paths relative to the prefix).
#
# Linux: the programs in the binary directory; the codec layer in a private
# directory of the library directory, which the converter finds from its own
# location (MOVRA_LAYER_RELATIVE_DIR, from the binary directory), so that a
# moved prefix keeps working; the manual pages, README, changelog and
# copyright where Debian puts them, in a documentation directory for each
# package (the converter's also holds the sample recording, in examples/);
# the launcher's desktop entry, MIME package and icons, and the recordings'
# MIME package, icons and thumbnailer entry, where freedesktop.org desktops
# look for them under the data directory; the thumbnailer itself, which
# only the thumbnail services call, in a private directory of libexec; the
# programs' bash completions where bash-completion loads them by name. Each file belongs to one
# of the install components, which are the Debian packages
# (cmake/package.cmake): converter, codecs and launcher.
#
# Windows: everything side by side at the top, as it is unpacked from the
# zip; the launcher looks for the emulators beside itself, its scripts that
# register it as a choice for opening files lie beside it, and the manual
# pages are rendered as plain text.
if(WIN32)
  set(MOVRA_INSTALL_PROGRAM_DIR .)
  set(MOVRA_INSTALL_DOC_DIR .)
else()
  set(MOVRA_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR})
  set(MOVRA_INSTALL_LAYER_DIR ${CMAKE_INSTALL_LIBDIR}/movra)
  set(MOVRA_INSTALL_CONVERTER_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MOVRA_CONVERTER_PACKAGE})
  set(MOVRA_INSTALL_CODECS_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MOVRA_CODECS_PACKAGE})
  set(MOVRA_INSTALL_LAUNCHER_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MOVRA_LAUNCHER_PACKAGE})
  set(MOVRA_INSTALL_EXAMPLES_DIR ${MOVRA_INSTALL_CONVERTER_DOC_DIR}/examples)
  set(MOVRA_INSTALL_MAN_DIR ${CMAKE_INSTALL_MANDIR})
  set(MOVRA_INSTALL_APPLICATIONS_DIR ${CMAKE_INSTALL_DATADIR}/applications)
  set(MOVRA_INSTALL_MIME_PACKAGES_DIR ${CMAKE_INSTALL_DATADIR}/mime/packages)
  set(MOVRA_INSTALL_ICON_THEME_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  set(MOVRA_INSTALL_THUMBNAILER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/movra)
  set(MOVRA_INSTALL_THUMBNAILERS_DIR ${CMAKE_INSTALL_DATADIR}/thumbnailers)
  set(MOVRA_INSTALL_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  file(RELATIVE_PATH MOVRA_LAYER_RELATIVE_DIR
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/movra)
endif()
