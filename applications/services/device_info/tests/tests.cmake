# The registry's segments and their last flags, and the command's lines.
ovrelta_add_test(device_info_registry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_info_registry_test.cpp
  LIBS device_info)
target_link_libraries(device_info_registry_test PRIVATE cli_test_support)
