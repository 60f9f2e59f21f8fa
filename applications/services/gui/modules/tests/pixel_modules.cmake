# The snapshot, QR-code, display-mirror and drawing-canvas modules on both
# displays with their themes, over the LVGL stand-in. The kernel clock is
# manual here (the mirror's redraw throttle).
set(gui_pixel_modules_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(gui_modules_pixel_modules_test
  SOURCES ${gui_pixel_modules_test_dir}/snap_image_test.cpp ${gui_pixel_modules_test_dir}/qr_code_test.cpp
    ${gui_pixel_modules_test_dir}/display_mirror_test.cpp ${gui_pixel_modules_test_dir}/canvas_test.cpp
  LIBS gui_modules gui_modules_testing)
target_include_directories(gui_modules_pixel_modules_test PRIVATE ${gui_pixel_modules_test_dir})
target_link_libraries(gui_modules_pixel_modules_test PRIVATE lvgl_testing gui_testing)
