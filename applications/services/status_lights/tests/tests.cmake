# The service's requests against the link state on a manual clock, and its
# command from a shell, both over a stand-in "intercom" record.
# The stand-in link, compiled once for both tests.
add_library(status_lights_fake_link OBJECT ${CMAKE_CURRENT_LIST_DIR}/status_lights_fake_link.cpp)
target_link_libraries(status_lights_fake_link PUBLIC status_lights rova_testing)

ovrelta_add_test(status_lights_requests_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/status_lights_requests_test.cpp
  LIBS status_lights status_lights_fake_link)

ovrelta_add_test(status_lights_command_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/status_lights_command_test.cpp
  LIBS status_lights status_lights_fake_link cli_test_support)

# The records on the wire through the simulated co-processor, and its
# control-socket row.
ovrelta_add_test(status_lights_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/status_lights_road_test.cpp
  LIBS status_lights coprocessor_sim control_socket)
target_link_libraries(status_lights_road_test PRIVATE intercom_testing board_testing)
