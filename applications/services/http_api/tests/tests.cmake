ovrelta_add_test(http_api_uptime_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_api_uptime_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_api_no_apps.cpp LIBS mongoose http_api)
