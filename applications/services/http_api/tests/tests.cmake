ovrelta_add_test(http_api_uptime_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_api_uptime_text_test.cpp
  LIBS mongoose http_api quorrel_no_apps)
ovrelta_add_test(http_api_utf8_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_api_utf8_test.cpp
  LIBS mongoose http_api quorrel_no_apps)
