# Dialogs, title cards and navigation bars on both displays with their
# themes, over the LVGL stand-in.
set(gui_cards_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(gui_modules_cards_test
  SOURCES ${gui_cards_test_dir}/dialog_test.cpp ${gui_cards_test_dir}/nav_bar_breadcrumbs_test.cpp
  LIBS gui_modules gui_modules_testing)
target_include_directories(gui_modules_cards_test PRIVATE ${gui_cards_test_dir})
target_link_libraries(gui_modules_cards_test PRIVATE lvgl_testing)
