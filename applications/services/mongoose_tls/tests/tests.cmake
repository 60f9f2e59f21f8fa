set(mongoose_tls_test_dir ${CMAKE_CURRENT_LIST_DIR})
# TLS peers and the device key fixture for the tests of the layer's users.
add_library(mongoose_tls_testing INTERFACE)
target_include_directories(mongoose_tls_testing INTERFACE ${mongoose_tls_test_dir}/public)
target_link_libraries(mongoose_tls_testing INTERFACE mongoose_testing storage_testing board_testing rova_testing)

# Over the host's sockets against openssl s_server; each case starts a
# storage service of its own, so each runs in a process of its own.
ovrelta_add_test(mongoose_tls_connect_test SOURCES ${mongoose_tls_test_dir}/mongoose_tls_connect_test.cpp
  LIBS mongoose_tls_host)
target_link_libraries(mongoose_tls_connect_test PRIVATE mongoose_tls_testing)
ovrelta_add_test(ca_storage_bundle_test SOURCES ${mongoose_tls_test_dir}/ca_storage_bundle_test.cpp
  LIBS mongoose_tls_host)
target_link_libraries(ca_storage_bundle_test PRIVATE mongoose_tls_testing)
# The device key through the TLS crypto service and the simulated co-processor.
ovrelta_add_test(mongoose_tls_device_test SOURCES ${mongoose_tls_test_dir}/mongoose_tls_device_test.cpp
  LIBS mongoose_tls_host coprocessor_sim)
target_link_libraries(mongoose_tls_device_test PRIVATE mongoose_tls_testing tls_crypto_testing)
# MQTT over this layer against Mosquitto whose TLS listener requires a client
# certificate under the co-processor's test root.
ovrelta_add_test(mqtt_tls_broker_test SOURCES ${mongoose_tls_test_dir}/mqtt_tls_broker_test.cpp
  LIBS mongoose_tls_host coprocessor_sim)
target_link_libraries(mqtt_tls_broker_test PRIVATE mongoose_tls_testing tls_crypto_testing)
