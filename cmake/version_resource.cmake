# Windows: a version resource for `target`, with the project's version, the
# product's name and the program's own `description`.
function(movra_version_resource target description)
  foreach(part MONTH DAY)
    string(REGEX REPLACE "^0" "" MOVRA_VERSION_${part}_NUMBER ${MOVRA_VERSION_${part}})
  endforeach()
  set(MOVRA_RESOURCE_PROGRAM ${target})
  set(MOVRA_RESOURCE_DESCRIPTION "${description}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()

# Windows: the application manifest that sets the active code page to UTF-8
# and declares the program aware of long paths, as resource 1 of type 24
# (the manifest a process is created with).
function(movra_utf8_manifest target)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
  file(WRITE ${rc} "1 24 \"${PROJECT_SOURCE_DIR}/cmake/utf8.manifest\"\n")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/utf8.manifest)
  target_sources(${target} PRIVATE ${rc})
endfunction()
