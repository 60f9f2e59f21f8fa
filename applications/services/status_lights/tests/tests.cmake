# The service's requests against the link state on a manual clock, and its
# command from a shell, both over a stand-in "intercom" record.
ovrelta_add_test(status_lights_requests_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/status_lights_fake_link.cpp
    ${CMAKE_CURRENT_LIST_DIR}/status_lights_requests_test.cpp
  LIBS status_lights)
target_include_directories(status_lights_requests_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests)

ovrelta_add_test(status_lights_command_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/status_lights_fake_link.cpp
    ${CMAKE_CURRENT_LIST_DIR}/status_lights_command_test.cpp
  LIBS status_lights cli_test_support)

# The records on the wire through the simulated co-processor, and its
# control-socket row.
ovrelta_add_test(status_lights_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/status_lights_road_test.cpp
  LIBS status_lights coprocessor_sim control_socket)
target_include_directories(status_lights_road_test PRIVATE ${PROJECT_SOURCE_DIR}/applications/services/intercom/tests)
