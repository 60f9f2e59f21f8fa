set(fetch_test_dir ${CMAKE_CURRENT_LIST_DIR})
# A scripted HTTP server on lwIP's loopback, for the tests of fetch's users
# (fetch_test_server.h).
add_library(fetch_testing INTERFACE)
target_include_directories(fetch_testing INTERFACE ${fetch_test_dir}/public)
target_link_libraries(fetch_testing INTERFACE fetch network_testing rova_testing)
# Against a scripted server of the test's own on lwIP's loopback interface.
ovrelta_add_test(fetch_exchange_test SOURCES ${fetch_test_dir}/fetch_exchange_test.cpp
  LIBS fetch mongoose network_lwip)
target_include_directories(fetch_exchange_test PRIVATE ${fetch_test_dir})
target_link_libraries(fetch_exchange_test PRIVATE network_testing)
# Each case starts a storage service of its own, so each runs in a process
# of its own (as ctest runs them).
ovrelta_add_test(fetch_loader_download_test SOURCES ${fetch_test_dir}/fetch_loader_download_test.cpp
  LIBS fetch mongoose network_lwip storage rova_hal)
target_include_directories(fetch_loader_download_test PRIVATE ${fetch_test_dir})
target_link_libraries(fetch_loader_download_test PRIVATE network_testing storage_testing)
# https through the TLS layer against openssl s_server on the host's
# loopback; one case per process (storage service, record "ca_storage").
ovrelta_add_test(fetch_tls_exchange_test SOURCES ${fetch_test_dir}/fetch_tls_exchange_test.cpp
  LIBS fetch mongoose network_lwip storage rova_hal)
target_include_directories(fetch_tls_exchange_test PRIVATE ${fetch_test_dir})
target_link_libraries(fetch_tls_exchange_test PRIVATE network_testing storage_testing
  mongoose_tls_testing mongoose_testing)
