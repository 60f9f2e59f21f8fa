# The factory contents as the firmware meets them, and the asset tools'
# refusal of bad sources.
set(assets_test_dir ${CMAKE_CURRENT_LIST_DIR})

ovrelta_add_test(factory_fonts_test SOURCES ${assets_test_dir}/factory_fonts_test.cpp LIBS font_registry lvgl
  MAIN plain)
target_compile_definitions(factory_fonts_test PRIVATE
  FACTORY_FONT_DIR="${OVRELTA_FACTORY_DIR}/ext/apps_assets/shared/fonts")
add_dependencies(factory_fonts_test factory_contents)

# PNGs written by lodepng, converted by the build's converter.
add_executable(write_image_fixtures ${assets_test_dir}/write_image_fixtures.cpp)
target_link_libraries(write_image_fixtures PRIVATE lodepng)
set(assets_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/image_fixtures)
set(assets_fixtures)
add_custom_command(
  OUTPUT ${assets_fixture_dir}/few.png ${assets_fixture_dir}/many.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${assets_fixture_dir}
  COMMAND write_image_fixtures ${assets_fixture_dir}/few.png ${assets_fixture_dir}/many.png
  DEPENDS write_image_fixtures
  COMMENT "Writing the image test's PNGs")
foreach(fixture few:ARGB8888 few:I2 few:A4 many:ARGB8888 many:RGB565)
  string(REPLACE ":" ";" parts ${fixture})
  list(GET parts 0 png)
  list(GET parts 1 format)
  string(TOLOWER ${format} suffix)
  set(output ${assets_fixture_dir}/${png}_${suffix}.image)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${Python3_EXECUTABLE} ${assets_dir}/images/png_to_image.py --format ${format}
      ${assets_fixture_dir}/${png}.png ${output}
    DEPENDS ${assets_fixture_dir}/${png}.png ${assets_dir}/images/png_to_image.py)
  list(APPEND assets_fixtures ${output})
endforeach()
add_custom_target(asset_image_fixtures DEPENDS ${assets_fixtures})

ovrelta_add_test(factory_images_test SOURCES ${assets_test_dir}/factory_images_test.cpp LIBS lvgl_bin_decoder lvgl_os_none
  MAIN plain)
target_include_directories(factory_images_test PRIVATE ${assets_test_dir})
target_link_libraries(factory_images_test PRIVATE lvgl_bin_decoder_testing)
target_compile_definitions(factory_images_test PRIVATE FIXTURE_DIR="${assets_fixture_dir}"
  FACTORY_DIR="${OVRELTA_FACTORY_DIR}")
add_dependencies(factory_images_test factory_contents asset_image_fixtures)

ovrelta_add_test(factory_state_test SOURCES ${assets_test_dir}/factory_state_test.cpp LIBS lvgl_addons font_registry storage rova_hal)
target_link_libraries(factory_state_test PRIVATE storage_testing font_registry_testing)
add_dependencies(factory_state_test factory_contents)

add_test(NAME asset_tools_test
  COMMAND ${Python3_EXECUTABLE} -m unittest -q asset_tools_test
  WORKING_DIRECTORY ${assets_test_dir})
set_tests_properties(asset_tools_test PROPERTIES TIMEOUT 60 ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
