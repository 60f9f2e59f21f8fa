# The scene manager on its own; the widget base over the LVGL stand-in with a
# manual clock; the GUI service on its thread with recording display
# services.
set(gui_test_dir ${CMAKE_CURRENT_LIST_DIR})
# The recording display services, compiled once for every test that links
# them (objects, so they take the place of the real services).
add_library(gui_display_stand_ins OBJECT ${gui_test_dir}/display_service_stand_ins.cpp)
target_link_libraries(gui_display_stand_ins PUBLIC gui_testing)
# Their header alone, for tests with display stand-ins of their own, and the
# record "gui" over a test's own displays (gui/testing/gui_record_stand_in.h).
add_library(gui_testing STATIC ${gui_test_dir}/gui_record_stand_in.cpp)
target_include_directories(gui_testing PUBLIC ${gui_test_dir}/public)
target_link_libraries(gui_testing PUBLIC gui rova_testing)
ovrelta_add_test(scene_manager_test SOURCES ${gui_test_dir}/scene_manager_test.cpp LIBS scene_manager)
ovrelta_add_test(widget_input_test SOURCES ${gui_test_dir}/widget_input_test.cpp LIBS gui)
target_link_libraries(widget_input_test PRIVATE lvgl_testing)
ovrelta_add_test(gui_input_routing_test SOURCES ${gui_test_dir}/gui_input_routing_test.cpp
  LIBS gui gui_display_stand_ins)
target_link_libraries(gui_input_routing_test PRIVATE lvgl_testing)
ovrelta_add_test(gui_service_test SOURCES ${gui_test_dir}/gui_service_test.cpp
  LIBS gui gui_display_stand_ins storage font_registry power_api)
target_link_libraries(gui_service_test PRIVATE storage_testing)
# Control socket -> simulated co-processor -> intercom -> input -> GUI.
ovrelta_add_test(gui_button_road_test SOURCES ${gui_test_dir}/gui_button_road_test.cpp
  LIBS gui gui_display_stand_ins input coprocessor_sim control_socket storage font_registry power_api)
target_link_libraries(gui_button_road_test PRIVATE storage_testing intercom_testing board_testing)
