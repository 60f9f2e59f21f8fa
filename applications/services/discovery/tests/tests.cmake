# The host name rule.
ovrelta_add_test(discovery_hostname_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_hostname_test.cpp
  LIBS discovery)
