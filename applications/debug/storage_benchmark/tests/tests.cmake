# The command on a card of the test's own (one case per process).
ovrelta_add_test(storage_benchmark_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_benchmark_test.cpp
  LIBS storage_benchmark_command storage rova_hal)
target_include_directories(storage_benchmark_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests ${PROJECT_SOURCE_DIR}/lib/cli/tests)
