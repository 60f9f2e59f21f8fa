# Labels, countdowns, layouts, the progress bar, submenus and value lists on
# both displays with their themes, over the LVGL stand-in with a manual clock.
set(gui_modules_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(gui_modules_text_lists_test
  SOURCES ${gui_modules_test_dir}/text_layout_test.cpp ${gui_modules_test_dir}/list_modules_test.cpp
  LIBS gui_modules gui_modules_testing)
target_include_directories(gui_modules_text_lists_test PRIVATE ${gui_modules_test_dir})
target_link_libraries(gui_modules_text_lists_test PRIVATE lvgl_testing)
