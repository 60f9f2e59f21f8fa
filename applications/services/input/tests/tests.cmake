# The key state machine on a manual clock, with the Input channel played by
# the test (the service's one process-wide start is shared by the cases).
ovrelta_add_test(input_key_events_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input_manual_clock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_key_events_test.cpp
  LIBS input)
target_include_directories(input_key_events_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests)

# The command from a shell, over a stand-in "input_events" record.
ovrelta_add_test(input_command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_command_test.cpp
  LIBS input cli_test_support)
target_include_directories(input_command_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/lib/cli/tests)

# Control socket -> simulated co-processor -> intercom link -> the service.
ovrelta_add_test(input_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_road_test.cpp
  LIBS input coprocessor_sim control_socket)
target_include_directories(input_road_test PRIVATE ${PROJECT_SOURCE_DIR}/applications/services/intercom/tests)
