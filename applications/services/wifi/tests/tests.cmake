# Address texts and the host name.
ovrelta_add_test(wifi_format_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_format_test.cpp LIBS wifi)

# The service against the simulated co-processor and its slirp network.
ovrelta_add_test(wifi_requests_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_requests_test.cpp
  LIBS wifi device_name coprocessor_sim control_socket storage)
target_link_libraries(wifi_requests_test PRIVATE storage_testing intercom_testing board_testing network_testing power_testing)

# Traffic both ways through the slirp network, names, renewal, link errors.
ovrelta_add_test(wifi_network_path_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_network_path_test.cpp
  LIBS wifi device_name coprocessor_sim control_socket storage)
target_link_libraries(wifi_network_path_test PRIVATE storage_testing intercom_testing board_testing network_testing power_testing)

# curl on the host -> forwarded port -> slirp -> WifiData -> lwIP -> the web
# framework on the device.
ovrelta_add_test(wifi_http_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_http_test.cpp
  LIBS wifi device_name coprocessor_sim control_socket storage mongoose)
target_link_libraries(wifi_http_test PRIVATE storage_testing intercom_testing board_testing network_testing power_testing)

# The settings file on a card of the test's own.
ovrelta_add_test(wifi_settings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wifi_settings_test.cpp LIBS wifi storage)
target_link_libraries(wifi_settings_test PRIVATE storage_testing power_testing)
