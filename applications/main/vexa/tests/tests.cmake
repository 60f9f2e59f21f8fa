# The timer app's modules over the LVGL stand-in with a storage service on
# a test card (one service per process: its record exists once).
set(vexa_test_dir ${CMAKE_CURRENT_LIST_DIR})
set(vexa_module_test_includes ${vexa_test_dir})

ovrelta_add_test(vexa_theme_test SOURCES ${vexa_test_dir}/vexa_theme_test.cpp LIBS vexa_ui)
if(TARGET vexa_theme_test)
  target_include_directories(vexa_theme_test PRIVATE ${vexa_module_test_includes})
  target_link_libraries(vexa_theme_test PRIVATE gui_modules_testing lvgl_testing storage_testing
    anim_file_testing)
  target_compile_definitions(vexa_theme_test PRIVATE FACTORY_DIR="${OVRELTA_FACTORY_DIR}")
  add_dependencies(vexa_theme_test factory_contents)
endif()

# The widgets read back from the decoded panels: the GUI, both display
# services on their chip models and a storage service with the factory
# contents (one set of services per process).
ovrelta_add_test(vexa_widgets_panel_test SOURCES ${vexa_test_dir}/vexa_widgets_panel_test.cpp
  LIBS vexa_ui gui front_display back_display storage font_registry rova_hal)
if(TARGET vexa_widgets_panel_test)
  target_include_directories(vexa_widgets_panel_test PRIVATE ${vexa_module_test_includes})
  target_link_libraries(vexa_widgets_panel_test PRIVATE gui_modules_testing lvgl_testing
    storage_testing anim_file_testing front_display_testing)
  target_compile_definitions(vexa_widgets_panel_test PRIVATE FACTORY_DIR="${OVRELTA_FACTORY_DIR}")
  add_dependencies(vexa_widgets_panel_test factory_contents)
endif()

ovrelta_add_test(vexa_widgets_test SOURCES ${vexa_test_dir}/vexa_widgets_test.cpp LIBS vexa_ui)
if(TARGET vexa_widgets_test)
  target_include_directories(vexa_widgets_test PRIVATE ${vexa_module_test_includes})
  target_link_libraries(vexa_widgets_test PRIVATE gui_modules_testing lvgl_testing storage_testing
    anim_file_testing)
  target_compile_definitions(vexa_widgets_test PRIVATE FACTORY_DIR="${OVRELTA_FACTORY_DIR}")
  add_dependencies(vexa_widgets_test factory_contents)
endif()

ovrelta_add_test(vexa_api_test SOURCES ${vexa_test_dir}/vexa_api_test.cpp ${vexa_test_dir}/../vexa_api.cpp
  LIBS vexa_timer rova_core)
if(TARGET vexa_api_test)
endif()
