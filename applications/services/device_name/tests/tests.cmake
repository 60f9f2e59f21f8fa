# The name rules as a table.
ovrelta_add_test(device_name_rules_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_name_rules_test.cpp
  LIBS device_name)

# The service on a card of the test's own, with the device-information
# registry (one service per process: its record exists once).
ovrelta_add_test(device_name_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_name_service_test.cpp
  LIBS device_name device_info storage rova_hal)
target_link_libraries(device_name_service_test PRIVATE storage_testing cli_test_support)
