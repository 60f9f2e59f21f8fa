# The reading arithmetic on its own; the service and the command against the
# sensor model (one service per process: its record exists once).
set(light_sensor_test_includes ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/targets/host/chips/tests ${PROJECT_SOURCE_DIR}/lib/cli/tests)

ovrelta_add_test(light_level_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/light_level_test.cpp LIBS light_sensor)

ovrelta_add_test(light_sensor_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/light_sensor_service_test.cpp
  LIBS light_sensor)
target_include_directories(light_sensor_service_test PRIVATE ${light_sensor_test_includes})
