# The rectangle module on the front display with its theme, over the LVGL
# stand-in.
set(gui_rectangle_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(gui_modules_rectangle_test SOURCES ${gui_rectangle_test_dir}/rectangle_widget_test.cpp
  LIBS gui_modules gui_modules_testing)
target_include_directories(gui_modules_rectangle_test PRIVATE ${gui_rectangle_test_dir})
target_link_libraries(gui_modules_rectangle_test PRIVATE lvgl_testing)
