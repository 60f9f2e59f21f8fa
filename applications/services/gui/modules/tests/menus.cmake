# Icon menus (still and animated icons) and the animation-drawn menu on both
# displays with their themes, over the LVGL stand-in with a manual clock and
# a storage service on a test card.
set(gui_menus_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(gui_modules_menus_test
  SOURCES ${gui_menus_test_dir}/menu_test.cpp ${gui_menus_test_dir}/anim_menu_test.cpp
  LIBS gui_modules gui_modules_testing)
if(TARGET gui_modules_menus_test)
  target_include_directories(gui_modules_menus_test PRIVATE ${gui_menus_test_dir})
  target_link_libraries(gui_modules_menus_test PRIVATE lvgl_testing storage_testing anim_file_testing)
endif()
