# The app over the real GUI and storage, the power service played by the test
# (one case per process).
ovrelta_add_test(power_on_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/power_on_test.cpp
  LIBS power_on gui_display_stand_ins font_registry sysctl)
target_link_libraries(power_on_test PRIVATE storage_testing power_testing anim_file_testing)
