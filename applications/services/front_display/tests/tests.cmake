# The service on the LED chain model with the power stand-in, for the
# tests of the screens over it (front_display_test_support.h).
add_library(front_display_testing INTERFACE)
target_include_directories(front_display_testing INTERFACE ${CMAKE_CURRENT_LIST_DIR}/public)
target_link_libraries(front_display_testing INTERFACE front_display sim_chips power_testing rova_testing)

# The LED driver's encoders and the driver against the chain model.
ovrelta_add_test(led_stream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/led_stream_test.cpp
  LIBS front_display_driver board_testing)

# The service (one per process: the record and the power line's interrupt
# exist once).
ovrelta_add_test(front_display_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/front_display_service_test.cpp
  LIBS front_display_testing)

# The same without a battery at start (a process of its own).
ovrelta_add_test(front_display_start_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/front_display_start_test.cpp
  LIBS front_display_testing)
