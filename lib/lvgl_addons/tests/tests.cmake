# The OS layer and the themes need the kernel; the file-system driver runs
# against the storage service on a card in a temporary directory, one case
# per process (as ctest runs them).
set(lvgl_addons_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(lvgl_addons_test
  SOURCES ${lvgl_addons_test_dir}/lvgl_os_test.cpp ${lvgl_addons_test_dir}/lvgl_theme_test.cpp
  LIBS lvgl_addons font_registry storage_testing)
target_link_libraries(lvgl_addons_test PRIVATE lvgl_testing)
ovrelta_add_test(lv_storage_fs_test SOURCES ${lvgl_addons_test_dir}/lv_storage_fs_test.cpp LIBS lvgl_addons storage_testing)
target_link_libraries(lv_storage_fs_test PRIVATE lvgl_testing)
