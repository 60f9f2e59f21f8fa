# Requests, renewals and expiry on a manual clock, against a stand-in link.
ovrelta_add_test(mqtt_streaming_renewal_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_streaming_renewal_test.cpp
  LIBS mqtt_streaming mongoose_tls mongoose)
