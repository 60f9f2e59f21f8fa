# The service on a manual clock against a responder on the device's own
# loopback, its settings file and its commands.
ovrelta_add_test(time_sync_cycle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_sync_cycle_test.cpp
  LIBS time_srv storage rova_hal mongoose)
target_link_libraries(time_sync_cycle_test PRIVATE storage_testing network_testing cli_test_support wifi_stand_in)

# The Wi-Fi service, the simulated co-processor's network and chronyd on the
# host's loopback.
ovrelta_add_test(time_wifi_path_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_wifi_path_test.cpp
  LIBS time_srv wifi coprocessor_sim control_socket storage mongoose)
target_link_libraries(time_wifi_path_test PRIVATE wifi_testing mongoose_testing)
