set(fetch_test_dir ${CMAKE_CURRENT_LIST_DIR})
# Against a scripted server of the test's own on lwIP's loopback interface.
ovrelta_add_test(fetch_exchange_test SOURCES ${fetch_test_dir}/fetch_exchange_test.cpp
  LIBS fetch "$<LINK_GROUP:RESCAN,mongoose,mongoose_port>" network_lwip)
target_include_directories(fetch_exchange_test PRIVATE ${fetch_test_dir}
  ${PROJECT_SOURCE_DIR}/applications/services/network/tests ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests)
# Each case starts a storage service of its own, so each runs in a process
# of its own (as ctest runs them).
ovrelta_add_test(fetch_loader_download_test SOURCES ${fetch_test_dir}/fetch_loader_download_test.cpp
  LIBS fetch "$<LINK_GROUP:RESCAN,mongoose,mongoose_port>" network_lwip storage rova_hal)
target_include_directories(fetch_loader_download_test PRIVATE ${fetch_test_dir}
  ${PROJECT_SOURCE_DIR}/applications/services/network/tests ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests)
# https through the TLS layer against openssl s_server on the host's
# loopback; one case per process (storage service, record "ca_storage").
ovrelta_add_test(fetch_tls_exchange_test SOURCES ${fetch_test_dir}/fetch_tls_exchange_test.cpp
  LIBS fetch "$<LINK_GROUP:RESCAN,mongoose,mongoose_port>" network_lwip storage rova_hal)
target_include_directories(fetch_tls_exchange_test PRIVATE ${fetch_test_dir}
  ${PROJECT_SOURCE_DIR}/applications/services/network/tests ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests
  ${PROJECT_SOURCE_DIR}/applications/services/mongoose_tls/tests ${PROJECT_SOURCE_DIR}/shims/mongoose/tests)
