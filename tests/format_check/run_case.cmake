# One case of the format check on a scratch tree that this script writes:
# "clean" holds a formatted source and must pass; "unformatted" holds one
# source written against the style and must fail, naming that file.
file(REMOVE_RECURSE "${BUILD}")
file(MAKE_DIRECTORY "${BUILD}/module")
file(WRITE "${BUILD}/module/formatted.cpp" "int answer() {\n    return 42;\n}\n")
if(CASE STREQUAL "unformatted")
  file(WRITE "${BUILD}/module/unformatted.cpp" "int answer2(){return  42;}\n")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${BUILD} -DSTYLE=${STYLE} -DCLANG_FORMAT=${CLANG_FORMAT}
  -P ${CHECK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(CASE STREQUAL "clean")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "a formatted tree failed the check:\n${out}${err}")
  endif()
elseif(status EQUAL 0)
  message(FATAL_ERROR "an unformatted file passed the check:\n${out}${err}")
elseif(NOT err MATCHES "module/unformatted\\.cpp" OR err MATCHES "module/formatted\\.cpp")
  message(FATAL_ERROR "the check did not name the unformatted file alone:\n${err}")
endif()
