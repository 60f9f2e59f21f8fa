# The desktop on its thread over the real loader and GUI (recording display
# services, a storage service on a test card) with a stand-in switch state.
set(desktop_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(desktop_test
  SOURCES ${desktop_test_dir}/desktop_test.cpp
  LIBS desktop gui_display_stand_ins storage font_registry power_api)
target_link_libraries(desktop_test PRIVATE anim_file_testing storage_testing)
