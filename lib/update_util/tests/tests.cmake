# The manifest reader on its own; the bundle validation and the pointer file
# against a storage service on a temporary card (one case per process, as
# ctest runs them).
ovrelta_add_test(update_manifest_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_manifest_parse_test.cpp
  LIBS update_util)
ovrelta_add_test(update_bundle_validation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_bundle_validation_test.cpp
  LIBS update_util storage rova_hal)
target_link_libraries(update_bundle_validation_test PRIVATE storage_testing)
