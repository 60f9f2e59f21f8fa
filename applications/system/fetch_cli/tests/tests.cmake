# The command against a scripted server on lwIP's loopback interface, with a
# storage service of its own (one case per process).
ovrelta_add_test(fetch_command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_command_test.cpp
  LIBS fetch_cli mongoose network_lwip storage rova_hal)
target_link_libraries(fetch_command_test PRIVATE fetch_testing network_testing storage_testing
  cli_test_support)
