# The command on a card of the test's own, its archives checked with GNU tar.
ovrelta_add_test(tar_command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tar_command_test.cpp LIBS tar_command storage)
target_include_directories(tar_command_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests ${PROJECT_SOURCE_DIR}/lib/cli/tests)
