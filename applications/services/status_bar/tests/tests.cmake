# The indicators on the back display with their themes, and the status bar
# on its thread over the real GUI; both over a test card holding the
# factory icons.
set(status_bar_test_dir ${CMAKE_CURRENT_LIST_DIR})

function(status_bar_test name)
  ovrelta_add_test(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${status_bar_test_dir})
  target_link_libraries(${name} PRIVATE gui_testing storage_testing gui_modules_testing lvgl_testing
    anim_file_testing)
  target_compile_definitions(${name} PRIVATE
    FACTORY_STATUS_BAR_IMAGES="${OVRELTA_FACTORY_DIR}/ext/apps_assets/status_bar/images")
  add_dependencies(${name} factory_contents)
endfunction()

status_bar_test(status_bar_test
  SOURCES ${status_bar_test_dir}/status_bar_test.cpp ${PROJECT_SOURCE_DIR}/applications/services/status_bar/status_bar_ble.cpp
  LIBS status_bar_objects gui_display_stand_ins storage font_registry power_api)

status_bar_test(status_bar_indicators_test SOURCES ${status_bar_test_dir}/status_bar_indicators_test.cpp
  LIBS status_bar_indicators storage font_registry power_api)
