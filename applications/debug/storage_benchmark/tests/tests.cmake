# The command on a card of the test's own (one case per process).
ovrelta_add_test(storage_benchmark_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_benchmark_test.cpp
  LIBS storage_benchmark_command storage rova_hal)
target_link_libraries(storage_benchmark_test PRIVATE storage_testing cli_test_support)
