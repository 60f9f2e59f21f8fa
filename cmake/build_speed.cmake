# What keeps a build of every configuration quick (CI builds four of them on
# a machine that may have two cores). None of it changes what is tested.

# The compiler cache, when the machine has one; never required. It caches
# the compiles that use the tests' precompiled header only when told that
# the header's defines and time macros need not match.
find_program(OVRELTA_CCACHE ccache)
if(NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER AND NOT DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER} AND OVRELTA_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${OVRELTA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OVRELTA_CCACHE})
endif()
foreach(lang C CXX)
  if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endif()
endforeach()

# A linker that links the hundred-odd test executables in a fraction of the
# time of the default one: mold (scripts/setup installs it), else lld, else
# the default.
set(OVRELTA_LINKER "" CACHE STRING "Linker for -fuse-ld (mold, lld, bfd); empty picks the fastest found")
if(OVRELTA_LINKER STREQUAL "")
  include(CheckLinkerFlag)
  foreach(candidate mold lld)
    check_linker_flag(CXX -fuse-ld=${candidate} OVRELTA_HAS_LD_${candidate})
    if(OVRELTA_HAS_LD_${candidate})
      set(OVRELTA_LINKER ${candidate} CACHE STRING "Linker for -fuse-ld (mold, lld, bfd); empty picks the fastest found" FORCE)
      break()
    endif()
  endforeach()
endif()
if(NOT OVRELTA_LINKER STREQUAL "")
  add_link_options(-fuse-ld=${OVRELTA_LINKER})
endif()

# Debug information of the firmware's code: "full" (-g, what RelWithDebInfo
# gives) or "lines" (line tables only: every sanitizer report and crash trace
# still names file and line, at a fraction of the compile and link time).
# The sanitizer and fuzz builds default to "lines".
if(OVRELTA_SANITIZE STREQUAL "" AND NOT OVRELTA_FUZZ)
  set(OVRELTA_DEBUG_INFO "full" CACHE STRING "Debug information: full or lines")
else()
  set(OVRELTA_DEBUG_INFO "lines" CACHE STRING "Debug information: full or lines")
endif()
if(OVRELTA_DEBUG_INFO STREQUAL "lines")
  add_compile_options(-g1)
elseif(NOT OVRELTA_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "OVRELTA_DEBUG_INFO must be full or lines")
endif()

# The system's own Python 3 for the asset tools and the system tests: it has
# the Debian packages scripts/setup installs (protobuf, selenium), and it
# starts in a tenth of the time of a version manager's shim, which a build
# of several hundred asset steps pays at every one.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python 3 for the asset tools and the system tests")
endif()
