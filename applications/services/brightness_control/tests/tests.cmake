# The curves as a table.
ovrelta_add_test(brightness_curve_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/brightness_curve_test.cpp
  LIBS brightness_control)

# lux on the control socket -> sensor model -> light sensor -> brightness
# control -> LED chain, OLED contrast and the co-processor's lights.
ovrelta_add_test(brightness_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/brightness_road_test.cpp
  LIBS brightness_control display_cli coprocessor_sim control_socket chips_commands storage)
target_include_directories(brightness_road_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests ${PROJECT_SOURCE_DIR}/applications/services/front_display/tests
  ${PROJECT_SOURCE_DIR}/targets/host ${PROJECT_SOURCE_DIR}/applications/services/intercom/tests
  ${PROJECT_SOURCE_DIR}/lib/cli/tests)
