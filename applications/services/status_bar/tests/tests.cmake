# The indicators on the back display with their themes, and the status bar
# on its thread over the real GUI; both over a test card holding the
# factory icons.
set(status_bar_test_dir ${CMAKE_CURRENT_LIST_DIR})

function(status_bar_test name)
  ovrelta_add_test(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${status_bar_test_dir} ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
    ${PROJECT_SOURCE_DIR}/applications/services/gui/tests ${PROJECT_SOURCE_DIR}/applications/services/storage/tests
    ${PROJECT_SOURCE_DIR}/applications/services/gui/modules/tests ${PROJECT_SOURCE_DIR}/shims/lvgl/tests
    ${PROJECT_SOURCE_DIR}/lib/anim_file/tests)
  target_compile_definitions(${name} PRIVATE
    FACTORY_STATUS_BAR_IMAGES="${OVRELTA_FACTORY_DIR}/ext/apps_assets/status_bar/images")
  add_dependencies(${name} factory_contents)
endfunction()

status_bar_test(status_bar_test
  SOURCES ${status_bar_test_dir}/status_bar_test.cpp ${PROJECT_SOURCE_DIR}/applications/services/status_bar/status_bar_ble.cpp
  LIBS status_bar_objects gui_display_stand_ins storage font_registry power_api)

status_bar_test(status_bar_indicators_test SOURCES ${status_bar_test_dir}/status_bar_indicators_test.cpp
  LIBS status_bar_indicators storage font_registry power_api)
