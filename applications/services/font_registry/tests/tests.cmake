# The registry against the storage service on a card in a temporary
# directory, one case per process (as ctest runs them); the built-in fonts
# on their own.
set(font_registry_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(font_registry_test SOURCES ${font_registry_test_dir}/font_registry_test.cpp LIBS lvgl_addons font_registry)
target_link_libraries(font_registry_test PRIVATE lvgl_testing storage_testing cli_test_support)
ovrelta_add_test(builtin_fonts_test SOURCES ${font_registry_test_dir}/builtin_fonts_test.cpp LIBS font_registry
  MAIN plain)

# What the tests of the registry's users may ask of its insides.
add_library(font_registry_testing STATIC ${font_registry_test_dir}/font_registry_testing.cpp)
target_include_directories(font_registry_testing PUBLIC ${font_registry_test_dir}/public)
target_link_libraries(font_registry_testing PUBLIC font_registry rova_core)
