# Uploads over the device's own stack (lwIP loopback) into a test card.
ovrelta_add_test(web_server_upload_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_server_upload_test.cpp
  LIBS mongoose web_server_connection network_lwip storage)
target_link_libraries(web_server_upload_test PRIVATE storage_testing network_testing)

# The server's WebSocket plumbing through a route of the test's own.
ovrelta_add_test(web_server_websocket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_server_websocket_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server_no_apps.cpp
  LIBS mongoose web_server network_lwip storage sysctl)
target_link_libraries(web_server_websocket_test PRIVATE storage_testing network_testing)

ovrelta_add_test(http_api_uptime_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_api_uptime_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server_no_apps.cpp LIBS mongoose web_server)
