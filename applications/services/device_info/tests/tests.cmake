# The registry's segments and their last flags, and the command's lines.
ovrelta_add_test(device_info_registry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_info_registry_test.cpp
  LIBS device_info)
target_include_directories(device_info_registry_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/lib/cli/tests)
