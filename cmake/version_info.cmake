# Writes the build's version facts into OUT, only when they changed, so that
# a rebuild without changes recompiles nothing. Run at every build.
find_package(Git QUIET)
set(hash "00000000")
set(branch "unknown")
set(dirty 0)
set(origin "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    set(hash "${out}")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    set(branch "${out}")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND NOT out STREQUAL "")
    set(dirty 1)
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} remote get-url origin WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    set(origin "${out}")
  endif()
endif()
string(TIMESTAMP date "%Y-%m-%d")
set(content "// Generated at build time; do not edit.
#pragma once
#define VERSION_GIT_HASH \"${hash}\"
#define VERSION_GIT_BRANCH \"${branch}\"
#define VERSION_BUILD_DATE \"${date}\"
#define VERSION_BUILD_DIRTY ${dirty}
#define VERSION_GIT_ORIGIN \"${origin}\"
")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
ovrelta_write_if_changed(${OUT} "${content}")
