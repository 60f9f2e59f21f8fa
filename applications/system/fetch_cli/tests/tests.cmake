# The command against a scripted server on lwIP's loopback interface, with a
# storage service of its own (one case per process).
ovrelta_add_test(fetch_command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_command_test.cpp
  LIBS fetch_cli "$<LINK_GROUP:RESCAN,mongoose,mongoose_port>" network_lwip storage rova_hal)
target_include_directories(fetch_command_test PRIVATE ${PROJECT_SOURCE_DIR}/applications/services/fetch/tests
  ${PROJECT_SOURCE_DIR}/applications/services/network/tests ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests ${PROJECT_SOURCE_DIR}/lib/cli/tests)
