# The frame format on its own, and the link against the simulated
# co-processor. Each link case boots the link once, so each runs in a
# process of its own (as ctest runs them).
ovrelta_add_test(intercom_frame_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_frame_test.cpp
  LIBS intercom)
ovrelta_add_test(intercom_link_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_link_test.cpp
  LIBS intercom coprocessor_sim control_socket board_testing)
# The same link against build/coprocessor as a process of its own.
ovrelta_add_test(intercom_process_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_process_test.cpp
  LIBS intercom coprocessor_bridge board_testing)
target_compile_definitions(intercom_process_test PRIVATE COPROCESSOR_EXE="$<TARGET_FILE:coprocessor>")
add_dependencies(intercom_process_test coprocessor)
