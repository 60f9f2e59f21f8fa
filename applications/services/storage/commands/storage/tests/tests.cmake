# The "storage" command run from a shell over a pipe, against the storage
# service on a card in a temporary directory (one case per process).
ovrelta_add_test(storage_cli_command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_cli_command_test.cpp
  LIBS storage_cli cli_test_support)
target_link_libraries(storage_cli_command_test PRIVATE storage_testing)
