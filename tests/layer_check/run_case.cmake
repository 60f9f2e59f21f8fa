# Configures the scratch project with one case and checks the outcome:
#   cmake -DCASE=... -DSCRATCH=... -DBUILD=... -DGENERATOR=... [-DPYTHON=... -DINCLUDE_CHECK=...] -P run_case.cmake
# A case passes when the configure ends as expected and says what it should;
# the cases of the sources' includes ("clean" among them) then run the
# include check (cmake/include_check.py) on the configured scratch.
cmake_minimum_required(VERSION 3.25)

set(mode fail)
set(expect_failure ON)
set(include_case OFF)
if(CASE STREQUAL "clean")
  set(expect_failure OFF)
  set(expected "layer check: every link and include points downward")
  set(include_case ON)
  set(include_expected "include check: every quoted include of [0-9]+ sources resolves where it may")
elseif(CASE STREQUAL "transitive")
  # The board's public folder, brought by the facade's link to its backend
  # to everything that links the facade.
  set(expected "layer check: scratch_core \\(core\\) includes hal/host/public through scratch_hal, the public folder of hal \\(board\\), a higher layer")
elseif(CASE STREQUAL "facade")
  # An edge up that the facade list does not name.
  set(expected "layer check: scratch_hal \\(hal_api\\) links scratch_hal_host \\(board\\), a higher layer")
elseif(CASE STREQUAL "climb")
  # The configure passes; the include check finds the source that climbs
  # into another module's private folder.
  set(expect_failure OFF)
  set(expected "layer check: every link and include points downward")
  set(include_case ON)
  set(include_failure ON)
  set(include_expected "lib/src/climb.c:1: #include \"../../service/src/service_private.h\" climbs with ../ outside a module's tests and fuzz folders")
elseif(CASE STREQUAL "bare")
  # A header of another module named by its bare file name.
  set(expect_failure OFF)
  set(expected "layer check: every link and include points downward")
  set(include_case ON)
  set(include_failure ON)
  set(include_expected "lib/src/bare.c:1: #include \"core_flat.h\" names a bare file of core: include it by its module's public path")
elseif(CASE STREQUAL "upward")
  set(expected "layer check: scratch_lib \\(libraries\\) links scratch_service \\(services\\), a higher layer")
elseif(CASE STREQUAL "report")
  # The same fault in report mode: a warning, and the configure goes on
  # (the link and the public folder it brings).
  set(mode report)
  set(expect_failure OFF)
  set(expected "layer check: 2 violations.*scratch_lib \\(libraries\\) links scratch_service \\(services\\), a higher layer")
elseif(CASE STREQUAL "upward_genex")
  set(expected "layer check: scratch_lib \\(libraries\\) links scratch_app \\(apps\\), a higher layer")
elseif(CASE STREQUAL "private")
  set(expected "layer check: scratch_service \\(services\\) includes lib/src, a private folder of lib")
elseif(CASE STREQUAL "higher_public")
  set(expected "layer check: scratch_lib \\(libraries\\) includes service/public, the public folder of service \\(services\\), a higher layer")
elseif(CASE STREQUAL "export")
  set(expected "layer check: scratch_lib \\(libraries\\) exports lib, which is not a public folder of its own")
elseif(CASE STREQUAL "backend")
  # Only the facade may link its backend.
  set(expected "layer check: scratch_lib \\(libraries\\) links scratch_hal_host \\(board\\), a higher layer")
elseif(CASE STREQUAL "missing")
  set(expected "scratch_unlisted, defined in app/CMakeLists.txt")
elseif(CASE STREQUAL "sim_clean")
  set(expect_failure OFF)
  set(expected "layer check: every link and include points downward")
elseif(CASE STREQUAL "sim_service")
  # A link down the layers, and still one the simulated world may not make.
  set(expected "layer check: scratch_model \\(simulation\\) links scratch_service \\(services\\): the simulated world links only its own targets")
elseif(CASE STREQUAL "sim_facade")
  set(expected "layer check: scratch_bus \\(simulation\\) links scratch_kernel \\(third_party\\): the simulated world links only")
elseif(CASE STREQUAL "sim_tool")
  set(expected "layer check: scratch_tool \\(tools\\) links scratch_model \\(simulation\\): only the board and tests link it")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()

set(scratch_case ${CASE})
if(CASE STREQUAL "report")
  set(scratch_case upward)
endif()
file(REMOVE_RECURSE ${BUILD})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SCRATCH} -B ${BUILD} -G ${GENERATOR}
    -DCASE=${scratch_case} -DOVRELTA_LAYER_CHECK=${mode}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
# CMake wraps long messages; the check's lines are matched unwrapped.
string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
string(REGEX REPLACE "[ \n]+" " " expected "${expected}")
if(expect_failure AND status EQUAL 0)
  message(FATAL_ERROR "case ${CASE}: the configure passed, expected it to stop:\n${out}${err}")
elseif(NOT expect_failure AND NOT status EQUAL 0)
  message(FATAL_ERROR "case ${CASE}: the configure stopped:\n${out}${err}")
endif()
if(NOT text MATCHES "${expected}")
  message(FATAL_ERROR "case ${CASE}: expected \"${expected}\" in:\n${out}${err}")
endif()

if(include_case)
  foreach(var PYTHON INCLUDE_CHECK)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "case ${CASE}: ${var} not given")
    endif()
  endforeach()
  execute_process(COMMAND ${PYTHON} ${INCLUDE_CHECK} ${SCRATCH} ${BUILD}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(include_failure AND status EQUAL 0)
    message(FATAL_ERROR "case ${CASE}: the include check passed, expected it to fail:\n${out}${err}")
  elseif(NOT include_failure AND NOT status EQUAL 0)
    message(FATAL_ERROR "case ${CASE}: the include check failed:\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${include_expected}")
    message(FATAL_ERROR "case ${CASE}: expected \"${include_expected}\" in:\n${out}${err}")
  endif()
endif()
