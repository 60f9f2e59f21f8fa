# The timer app's factory contents under /ext/apps_assets/vexa: pixel-art
# images, images and animations drawn by the app's generators, its sounds,
# and two example themes beside the built-in one. Included by the assets'
# CMakeLists before the factory target is made.
set(vexa_assets_dir ${assets_dir}/vexa)
set(vexa_out ${assets_out}/vexa)

file(GLOB vexa_pixels CONFIGURE_DEPENDS ${assets_dir}/images/vexa/*.pixels)
foreach(source IN LISTS vexa_pixels)
  get_filename_component(name ${source} NAME_WE)
  assets_image(${assets_dir}/images/vexa vexa ${name})
endforeach()

# Generated PNG -> destination, converted to ".image" unless the
# destination is a PNG itself.
set(vexa_image_tools ${vexa_assets_dir}/vexa_images.py ${vexa_assets_dir}/vexa_letters.py
  ${assets_dir}/images/pixels_to_png.py ${assets_dir}/images/png_to_image.py)
function(vexa_generated_image name output)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/images/vexa/${name}.png)
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/images/vexa
    COMMAND ${Python3_EXECUTABLE} ${vexa_assets_dir}/vexa_images.py ${name} ${png}
    DEPENDS ${vexa_image_tools}
    COMMENT "Drawing ${name}.png")
  if(output MATCHES "\\.png$")
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${png} ${output}
      DEPENDS ${png})
  else()
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
      COMMAND ${Python3_EXECUTABLE} ${assets_dir}/images/png_to_image.py ${png} ${output}
      DEPENDS ${png} ${assets_dir}/images/png_to_image.py
      COMMENT "Converting ${name}.png")
  endif()
  set(assets_outputs ${assets_outputs} ${output} PARENT_SCOPE)
endfunction()
foreach(name header_vexa_41x16 header_custom_41x16 indicator_mask_41x16 indicator_vexa_41x16 indicator_rest_41x16)
  vexa_generated_image(${name} ${vexa_out}/images/${name}.image)
endforeach()

set(vexa_anim_tools ${vexa_assets_dir}/vexa_animations.py ${vexa_assets_dir}/vexa_letters.py
  ${assets_dir}/anim/shared_animations.py ${assets_dir}/anim/anim_writer.py)
function(vexa_animation name output)
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${Python3_EXECUTABLE} ${vexa_assets_dir}/vexa_animations.py ${name} ${output}
    DEPENDS ${vexa_anim_tools}
    COMMENT "Writing the animation ${name}")
  set(assets_outputs ${assets_outputs} ${output} PARENT_SCOPE)
endfunction()
foreach(name start_logo_vexa_41x16 start_logo_custom_41x16 transition_oval_72x16 transition_skip_72x16
             transition_select_red_72x16 transition_select_green_72x16 transition_done_vexa_72x16
             transition_done_rest_72x16 transition_flash_72x16 transition_pause_72x16 indicator_vexa_72x16
             indicator_vexa_transition_72x16 particles_vexa_41x16 particles_rest_41x16 progress_vexa_41x16
             progress_rest_41x22 arrow_red_5x5 arrow_green_5x5 overview_72x16 ending_particles_72x16
             ending_progress_72x16 finished_confetti_72x16)
  vexa_animation(${name} ${vexa_out}/animations/${name}.anim)
endforeach()

# The sounds, each in the folder its player reads it from: the timer's, the
# volume feedback (sound settings and the HTTP API) and the test apps'.
foreach(sound vexa/sounds/countdown_tick vexa/sounds/countdown_finish vexa/sounds/session_completed
              shared/sounds/volume_change ../audio/test)
  get_filename_component(name ${sound} NAME)
  get_filename_component(folder ${assets_out}/${sound} DIRECTORY)
  set(output ${folder}/${name}.snd)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${Python3_EXECUTABLE} ${vexa_assets_dir}/vexa_sounds.py ${name} ${output}
    DEPENDS ${vexa_assets_dir}/vexa_sounds.py
    COMMENT "Synthesising the sound ${name}")
  list(APPEND assets_outputs ${output})
endforeach()

# The example themes: their theme.json and the background each names.
foreach(theme aurora ember)
  set(output ${vexa_out}/themes/${theme}/theme.json)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vexa_out}/themes/${theme}
    COMMAND ${CMAKE_COMMAND} -E copy ${vexa_assets_dir}/themes/${theme}/theme.json ${output}
    DEPENDS ${vexa_assets_dir}/themes/${theme}/theme.json)
  list(APPEND assets_outputs ${output})
endforeach()
vexa_animation(theme_aurora_72x16 ${vexa_out}/themes/aurora/background_72x16.anim)
vexa_generated_image(theme_ember_72x16 ${vexa_out}/themes/ember/background_72x16.png)
