# The LED driver's encoders and the driver against the chain model.
ovrelta_add_test(led_stream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/led_stream_test.cpp
  LIBS front_display_driver)
target_include_directories(led_stream_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests)

# The service (one per process: the record and the power line's interrupt
# exist once).
ovrelta_add_test(front_display_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/front_display_service_test.cpp
  LIBS front_display)
target_include_directories(front_display_service_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests)

# The same without a battery at start (a process of its own).
ovrelta_add_test(front_display_start_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/front_display_start_test.cpp
  LIBS front_display)
target_include_directories(front_display_start_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests)
