# The key state machine on a manual clock, with the Input channel played by
# the test (the service's one process-wide start is shared by the cases).
ovrelta_add_test(input_key_events_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input_manual_clock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_key_events_test.cpp
  LIBS input)

# The command from a shell, over a stand-in "input_events" record.
ovrelta_add_test(input_command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_command_test.cpp
  LIBS input cli_test_support)
target_link_libraries(input_command_test PRIVATE cli_test_support)

# Control socket -> simulated co-processor -> intercom link -> the service.
ovrelta_add_test(input_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_road_test.cpp
  LIBS input coprocessor_sim control_socket)
target_include_directories(input_road_test PRIVATE ${PROJECT_SOURCE_DIR}/applications/services/intercom/tests)
target_link_libraries(input_road_test PRIVATE board_testing)
