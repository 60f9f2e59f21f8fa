# The factory contents of the apps around the timer: the apps menu's title
# icon, the soft-off animation, and the power-on greeting, which lives in
# the recovery contents of the backup partition. Included by the assets'
# CMakeLists before the factory target is made.
set(main_apps_tools ${assets_dir}/main_apps/main_apps_animations.py ${assets_dir}/anim/shared_animations.py
  ${assets_dir}/anim/anim_writer.py)
function(main_apps_animation name output)
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${Python3_EXECUTABLE} ${assets_dir}/main_apps/main_apps_animations.py ${name} ${output}
    DEPENDS ${main_apps_tools}
    COMMENT "Writing the animation ${name}")
  set(assets_outputs ${assets_outputs} ${output} PARENT_SCOPE)
endfunction()
main_apps_animation(apps_menu_front_13x13 ${assets_out}/apps_menu/animations/apps_menu_front_13x13.anim)
main_apps_animation(turn_off_72x16 ${assets_out}/soft_off/animations/turn_off_72x16.anim)
set(power_on_out ${OVRELTA_FACTORY_DIR}/bkp/recovery/resources/power_on/animations)
main_apps_animation(front_power_on_72x16 ${power_on_out}/front_power_on_72x16.anim)
main_apps_animation(back_power_on_148x80 ${power_on_out}/back_power_on_148x80.anim)
