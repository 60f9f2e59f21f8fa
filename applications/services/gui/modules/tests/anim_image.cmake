# The animation player and the image module over the LVGL stand-in with a
# manual clock, playing ".anim" files from a storage service on a test card.
set(gui_anim_image_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(gui_modules_anim_image_test
  SOURCES ${gui_anim_image_test_dir}/anim_player_test.cpp ${gui_anim_image_test_dir}/image_test.cpp
  LIBS gui_modules gui_modules_testing)
if(TARGET gui_modules_anim_image_test)
  target_include_directories(gui_modules_anim_image_test PRIVATE ${gui_anim_image_test_dir})
  target_link_libraries(gui_modules_anim_image_test PRIVATE lvgl_testing storage_testing anim_file_testing)
endif()
