# Against a storage service of the test's own on a temporary card.
ovrelta_add_test(storage_utils_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dir_walk_test.cpp ${CMAKE_CURRENT_LIST_DIR}/temp_file_test.cpp
  LIBS storage_utils storage rova_hal)
target_link_libraries(storage_utils_test PRIVATE storage_testing)
