# The ".anim" writer's files and the shared factory animations, read back
# through the firmware's animation reader.
set(assets_anim_test_dir ${CMAKE_CURRENT_LIST_DIR})
set(assets_anim_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/anim_fixtures)
set(assets_anim_fixtures)
foreach(name bgr888 bgra8888 gray4)
  list(APPEND assets_anim_fixtures ${assets_anim_fixture_dir}/${name}.anim)
endforeach()
add_custom_command(
  OUTPUT ${assets_anim_fixtures}
  COMMAND ${Python3_EXECUTABLE} ${assets_anim_test_dir}/write_anim_fixtures.py ${assets_anim_fixture_dir}
  DEPENDS ${assets_anim_test_dir}/write_anim_fixtures.py ${assets_dir}/anim/anim_writer.py
  COMMENT "Writing the animation test's files")
add_custom_target(asset_anim_fixtures DEPENDS ${assets_anim_fixtures})

ovrelta_add_test(factory_animations_test SOURCES ${assets_anim_test_dir}/factory_animations_test.cpp
  LIBS anim_reader anim_file_testing)
target_compile_definitions(factory_animations_test PRIVATE FIXTURE_DIR="${assets_anim_fixture_dir}"
  FACTORY_ANIM_DIR="${OVRELTA_FACTORY_DIR}/ext/apps_assets/shared/animations")
add_dependencies(factory_animations_test factory_contents asset_anim_fixtures)

add_test(NAME anim_writer_test
  COMMAND ${Python3_EXECUTABLE} -m unittest -q anim_writer_test
  WORKING_DIRECTORY ${assets_anim_test_dir})
set_tests_properties(anim_writer_test PROPERTIES TIMEOUT 60 ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
