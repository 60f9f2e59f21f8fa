set(mongoose_tls_test_dir ${CMAKE_CURRENT_LIST_DIR})
set(mongoose_tls_test_includes ${mongoose_tls_test_dir}
  ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests
  ${PROJECT_SOURCE_DIR}/shims/mongoose/tests)
# Over the host's sockets against openssl s_server; each case starts a
# storage service of its own, so each runs in a process of its own.
ovrelta_add_test(mongoose_tls_connect_test SOURCES ${mongoose_tls_test_dir}/mongoose_tls_connect_test.cpp
  LIBS mongoose_tls_host mongoose_test_port)
target_include_directories(mongoose_tls_connect_test PRIVATE ${mongoose_tls_test_includes})
ovrelta_add_test(ca_storage_bundle_test SOURCES ${mongoose_tls_test_dir}/ca_storage_bundle_test.cpp
  LIBS mongoose_tls_host mongoose_test_port)
target_include_directories(ca_storage_bundle_test PRIVATE ${mongoose_tls_test_includes})
# The device key through the TLS crypto service and the simulated co-processor.
ovrelta_add_test(mongoose_tls_device_test SOURCES ${mongoose_tls_test_dir}/mongoose_tls_device_test.cpp
  LIBS mongoose_tls_host mongoose_test_port coprocessor_sim)
target_include_directories(mongoose_tls_device_test PRIVATE ${mongoose_tls_test_includes}
  ${PROJECT_SOURCE_DIR}/applications/services/tls_crypto/tests ${PROJECT_SOURCE_DIR}/targets/host)
# MQTT over this layer against Mosquitto whose TLS listener requires a client
# certificate under the co-processor's test root.
ovrelta_add_test(mqtt_tls_broker_test SOURCES ${mongoose_tls_test_dir}/mqtt_tls_broker_test.cpp
  LIBS mongoose_tls_host mongoose_test_port coprocessor_sim)
target_include_directories(mqtt_tls_broker_test PRIVATE ${mongoose_tls_test_includes}
  ${PROJECT_SOURCE_DIR}/applications/services/tls_crypto/tests ${PROJECT_SOURCE_DIR}/targets/host)
