# The curves as a table.
ovrelta_add_test(brightness_curve_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/brightness_curve_test.cpp
  LIBS brightness_control)

# lux on the control socket -> sensor model -> light sensor -> brightness
# control -> LED chain, OLED contrast and the co-processor's lights.
ovrelta_add_test(brightness_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/brightness_road_test.cpp
  LIBS brightness_control display_cli coprocessor_sim control_socket chips_commands storage)
target_link_libraries(brightness_road_test PRIVATE storage_testing front_display_testing cli_test_support
  board_testing intercom_testing)
