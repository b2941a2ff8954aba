# The fuzz targets and what each links; shared by the libFuzzer build
# (fuzz/CMakeLists.txt) and the replay of corpora in the tests
# (tests/replay/CMakeLists.txt).
set(MOVRA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
# The list of targets and the program whose code each links (targets.txt).
set(MOVRA_FUZZ_TARGETS)
set(MOVRA_FUZZ_LAUNCHER_TARGETS)
file(STRINGS ${MOVRA_FUZZ_DIR}/targets.txt MOVRA_FUZZ_LINES REGEX "^[a-z]")
foreach(line ${MOVRA_FUZZ_LINES})
  string(REGEX MATCHALL "[^ ]+" fields "${line}")
  list(GET fields 0 target)
  list(GET fields 1 program)
  list(APPEND MOVRA_FUZZ_TARGETS ${target})
  if(program STREQUAL "launcher")
    list(APPEND MOVRA_FUZZ_LAUNCHER_TARGETS ${target})
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MOVRA_FUZZ_DIR}/targets.txt)

# Builds `executable` from the target's source and `extra` sources.
function(movra_fuzz_executable executable target)
  add_executable(${executable} ${MOVRA_FUZZ_DIR}/${target}_fuzz.cpp ${ARGN})
  target_include_directories(${executable} PRIVATE ${MOVRA_FUZZ_DIR})
  if(target IN_LIST MOVRA_FUZZ_LAUNCHER_TARGETS)
    target_link_libraries(${executable} PRIVATE gondo_core)
  else()
    target_link_libraries(${executable} PRIVATE movra_core jvq_writer)
  endif()
endfunction()
