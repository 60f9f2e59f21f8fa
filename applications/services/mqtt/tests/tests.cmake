# The service on the whole road to a real Mosquitto: the Wi-Fi service on the
# simulated network, the device key through the TLS crypto service.
ovrelta_add_test(mqtt_cloud_session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_cloud_session_test.cpp
  LIBS mqtt_srv device_info tls_crypto wifi coprocessor_sim control_socket storage
  mongoose_tls mongoose)
target_link_libraries(mqtt_cloud_session_test PRIVATE wifi_testing mongoose_testing)

# The topic scheme and the configuration text, without a network.
ovrelta_add_test(mqtt_topic_config_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_topic_config_test.cpp
  LIBS mqtt_srv mongoose_tls mongoose)
