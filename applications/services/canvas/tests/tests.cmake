# The service and its renderer on their threads over the real GUI service
# (recording display services), with a stand-in loader and low-power
# service; the cases share one service a process and end with nothing shown.
set(canvas_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(canvas_service_test
  SOURCES
    ${canvas_test_dir}/canvas_stand_ins.cpp
    ${canvas_test_dir}/canvas_arbitration_test.cpp
    ${canvas_test_dir}/canvas_elements_test.cpp
    ${canvas_test_dir}/canvas_render_test.cpp
  LIBS canvas_service gui_display_stand_ins storage font_registry power_api)
target_include_directories(canvas_service_test PRIVATE ${canvas_test_dir})
target_link_libraries(canvas_service_test PRIVATE storage_testing low_power_stand_in)
