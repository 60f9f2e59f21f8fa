# The command on a card of the test's own, its archives checked with GNU tar.
ovrelta_add_test(tar_command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tar_command_test.cpp LIBS tar_command storage)
target_link_libraries(tar_command_test PRIVATE storage_testing cli_test_support)
