# The responder on lwIP's worker over an interface the test reads, on a
# manual clock.
ovrelta_add_test(mdns_resp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mdns_resp_test.cpp LIBS mdns_resp network_testing)
