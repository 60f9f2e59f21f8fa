# The tunnel against the simulated co-processor's command line. Each case
# boots the link once, so each runs in a process of its own.
ovrelta_add_test(cli_intercom_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_intercom_test.cpp
  LIBS cli_intercom coprocessor_sim control_socket cli_test_support)
target_link_libraries(cli_intercom_test PRIVATE board_testing)
