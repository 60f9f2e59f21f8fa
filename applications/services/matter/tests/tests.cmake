# The Matter service against the simulated co-processor's node. Each case
# boots the link once, so each runs in a process of its own.
ovrelta_add_test(matter_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/matter_service_test.cpp
  LIBS matter coprocessor_sim control_socket storage)
target_link_libraries(matter_service_test PRIVATE storage_testing board_testing power_testing)

# The "matter" command's sub-shell from a shell, over the service.
ovrelta_add_test(matter_cli_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/matter_cli_test.cpp
  LIBS matter_cli coprocessor_sim control_socket storage cli_test_support)
target_link_libraries(matter_cli_test PRIVATE storage_testing board_testing power_testing)
