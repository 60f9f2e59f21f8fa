# The reading arithmetic on its own; the service and the command against the
# sensor model (one service per process: its record exists once).

ovrelta_add_test(light_level_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/light_level_test.cpp LIBS light_sensor)

ovrelta_add_test(light_sensor_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/light_sensor_service_test.cpp
  LIBS light_sensor)
target_link_libraries(light_sensor_service_test PRIVATE chips_testing cli_test_support)
