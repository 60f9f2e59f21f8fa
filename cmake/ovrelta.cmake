# The test's own code is optimised less than the firmware it drives and
# carries line tables only (failures and sanitizer reports still name file
# and line): it compiles in half the time, and what runs under test, the
# firmware's libraries, keeps its optimisation and debug information. The
# plain build compiles it at -O1, which keeps the warnings that need the
# optimiser's data flow; the sanitizer and fuzz builds, whose instrumented
# compiles cost the most, at -O0. A Debug build keeps everything for the
# debugger. GCC 12 at -O1 takes std::string concatenations for
# out-of-bounds copies (its bug 105651), so those warnings are left to the
# firmware's code.
if(OVRELTA_SANITIZE STREQUAL "" AND NOT OVRELTA_FUZZ)
  set(ovrelta_test_optimisation -O1)
else()
  set(ovrelta_test_optimisation -O0)
endif()
set(ovrelta_test_compile_options $<$<NOT:$<CONFIG:Debug>>:${ovrelta_test_optimisation} -g1>
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict>)

# GoogleTest's headers, parsed once per configuration for every test: the
# tests' compile options, so that each test can take the header over.
add_library(ovrelta_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
target_link_libraries(ovrelta_test_pch PRIVATE GTest::gtest GTest::gmock)
target_compile_options(ovrelta_test_pch PRIVATE ${ovrelta_test_compile_options})
if(OVRELTA_REPLACE_ALLOCATOR)
  target_compile_definitions(ovrelta_test_pch PRIVATE OVRELTA_REPLACE_ALLOCATOR=1)
else()
  target_compile_definitions(ovrelta_test_pch PRIVATE OVRELTA_REPLACE_ALLOCATOR=0)
endif()
target_precompile_headers(ovrelta_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)

# A test or fuzz target of the module whose CMakeLists defines it: in the
# "tests" layer, and seeing the module's public and testing headers.
function(ovrelta_module_test_target name)
  set_target_properties(${name} PROPERTIES OVRELTA_LAYER tests)
  foreach(dir public tests/public)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
      target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# ovrelta_add_test(NAME SOURCES ... [LIBS ...] [MAIN core|plain])
#   MAIN core  (default): the test body runs on a firmware thread with the
#                         scheduler running (core_libs/lib/rova/tests/test_main).
#   MAIN plain:           gtest's own main, nothing of the core started.
function(ovrelta_add_test name)
  cmake_parse_arguments(T "" "MAIN" "SOURCES;LIBS" ${ARGN})
  if(NOT T_MAIN)
    set(T_MAIN core)
  endif()
  add_executable(${name} ${T_SOURCES})
  ovrelta_module_test_target(${name})
  target_compile_options(${name} PRIVATE ${ovrelta_test_compile_options})
  target_precompile_headers(${name} REUSE_FROM ovrelta_test_pch)
  if(T_MAIN STREQUAL "core")
    # Firmware threads: the C library's stdio goes to their streams.
    target_link_libraries(${name} PRIVATE rova_test_main rova_print rova_print_gtest)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} rova_testing GTest::gtest GTest::gmock)
  if(OVRELTA_REPLACE_ALLOCATOR)
    target_link_libraries(${name} PRIVATE rova_heap_replacement)
    target_compile_definitions(${name} PRIVATE OVRELTA_REPLACE_ALLOCATOR=1)
  else()
    target_compile_definitions(${name} PRIVATE OVRELTA_REPLACE_ALLOCATOR=0)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# ovrelta_add_fuzz(NAME SOURCES ... [LIBS ...])
#   A libFuzzer target for a parser of outside input, built only in the fuzz
#   build (-DOVRELTA_FUZZ=ON with clang, see scripts/fuzz); elsewhere a no-op.
#   Seed inputs, when any, are the files in fuzz/seeds/NAME/ beside the
#   module. Each target is listed in fuzz_targets.txt of the build directory
#   as "NAME EXECUTABLE SEEDS".
function(ovrelta_add_fuzz name)
  if(NOT OVRELTA_FUZZ)
    return()
  endif()
  # ALONE: the target links its LIBS only, not the core (and so not the
  # board it brings).
  cmake_parse_arguments(F "ALONE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  ovrelta_module_test_target(${name})
  if(F_ALONE)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  else()
    target_link_libraries(${name} PRIVATE ${F_LIBS} rova_core)
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  get_property(listed GLOBAL PROPERTY OVRELTA_FUZZ_LIST_STARTED)
  if(NOT listed)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "")
    set_property(GLOBAL PROPERTY OVRELTA_FUZZ_LIST_STARTED ON)
  endif()
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt
    "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${name}\n")
endfunction()
