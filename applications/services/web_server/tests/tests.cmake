# Uploads over the device's own stack (lwIP loopback) into a test card.
ovrelta_add_test(web_server_upload_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_server_upload_test.cpp
  LIBS "$<LINK_GROUP:RESCAN,mongoose,mongoose_port>" web_server_connection network_lwip storage)
target_include_directories(web_server_upload_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests ${PROJECT_SOURCE_DIR}/applications/services/network/tests)

# The server's WebSocket plumbing through a route of the test's own.
ovrelta_add_test(web_server_websocket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_server_websocket_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server_no_apps.cpp
  LIBS "$<LINK_GROUP:RESCAN,mongoose,mongoose_port>" web_server network_lwip storage sysctl)
target_include_directories(web_server_websocket_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests ${PROJECT_SOURCE_DIR}/applications/services/network/tests)

ovrelta_add_test(http_api_uptime_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_api_uptime_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_server_no_apps.cpp LIBS "$<LINK_GROUP:RESCAN,mongoose,mongoose_port>" web_server)
