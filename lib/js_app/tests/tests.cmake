# The manifest rules on their own; packages and the listing on a storage
# service of the test's own.
ovrelta_add_test(js_app_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/js_app_manifest_test.cpp ${CMAKE_CURRENT_LIST_DIR}/js_app_registry_test.cpp
  LIBS js_app storage rova_hal)
target_link_libraries(js_app_test PRIVATE storage_testing)
