# Which requests the proxy's door lets through, without a network.
ovrelta_add_test(mqtt_http_proxy_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_http_proxy_check_test.cpp
  LIBS mqtt_http_proxy mongoose_tls mongoose)
