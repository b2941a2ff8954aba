# The fuzz targets and what each links; shared by the libFuzzer build
# (fuzz/CMakeLists.txt) and the replay of corpora in the tests
# (tests/replay/CMakeLists.txt).
set(MOVRA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MOVRA_FUZZ_CONVERTER_TARGETS rle_plane bitcoded_plane rle_round_trip bitcoded_round_trip frame converter)
set(MOVRA_FUZZ_LAUNCHER_TARGETS identify choose)
set(MOVRA_FUZZ_TARGETS ${MOVRA_FUZZ_CONVERTER_TARGETS} ${MOVRA_FUZZ_LAUNCHER_TARGETS})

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
