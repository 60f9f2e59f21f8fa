# Against a storage service on a temporary card (one case per process, as
# ctest runs them); the test plays the BLE, Matter and updater services.
ovrelta_add_test(factory_reset_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/factory_reset_sequence_test.cpp
  LIBS factory_reset storage rova_hal)
target_link_libraries(factory_reset_test PRIVATE storage_testing)
