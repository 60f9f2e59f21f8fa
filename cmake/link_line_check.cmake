# Checks that the firmware's link line names each of our libraries once,
# but for the cycles the facades close (cmake/layers.cmake: the core and
# the board's hardware layer, the web framework and its port): CMake names
# the libraries of a cycle twice, one block after the other, so that the
# linker goes through it twice. Any other repetition means a cycle nobody
# declared, or a direct link that repeats one the cycle already carries.
#   cmake -DNINJA=... -DBUILD_DIR=... -DTARGET=ovrelta -P link_line_check.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands ${TARGET}
  OUTPUT_VARIABLE commands RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the build commands of ${TARGET}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${commands}")
list(GET lines -1 link)
string(REGEX MATCHALL "[^ ]+\\.a( |$)" archives "${link}")
list(TRANSFORM archives STRIP)
list(LENGTH archives count)
if(count EQUAL 0)
  message(FATAL_ERROR "no library on the link line of ${TARGET}")
endif()

# Walk the line; a library seen before must start the repetition of the
# block that began at its first mention, in the same order.
set(seen "")
set(repeated "")
set(cycles "")
set(i 0)
while(i LESS count)
  list(GET archives ${i} archive)
  list(FIND seen ${archive} first)
  if(first EQUAL -1)
    list(APPEND seen ${archive})
    math(EXPR i "${i} + 1")
    continue()
  endif()
  if(archive IN_LIST repeated)
    message(FATAL_ERROR "the link line of ${TARGET} names ${archive} a third time")
  endif()
  # The block: from the first mention up to just before this one.
  list(LENGTH seen seen_count)
  math(EXPR block_length "${seen_count} - ${first}")
  list(SUBLIST seen ${first} ${block_length} block)
  list(SUBLIST archives ${i} ${block_length} again)
  if(NOT again STREQUAL block)
    message(FATAL_ERROR "the link line of ${TARGET} names ${archive} again outside a repeated cycle:\n"
      "  first:  ${block}\n  then:   ${again}")
  endif()
  list(APPEND repeated ${block})
  list(JOIN block " " block_text)
  list(APPEND cycles "${block_text}")
  math(EXPR i "${i} + ${block_length}")
endwhile()
list(LENGTH seen named)
list(LENGTH cycles cycle_count)
message(STATUS "${TARGET}: ${named} libraries, each named once but for ${cycle_count} cycles named twice")
foreach(cycle IN LISTS cycles)
  message(STATUS "  cycle: ${cycle}")
endforeach()
