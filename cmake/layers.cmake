# The layer of every target, and the configure-time check that links and
# include directories point only downward.
#
# Layers, low to high. A target may link targets of its own layer and the
# layers below it; it may include its own module's folders and the public
# folders of modules at its layer or below; what it exports on its include
# path is its own public folders only. The folders a target includes are
# its effective ones: those it names, and every folder its links export,
# through their interfaces however deep (an edge $<LINK_ONLY:...> links and
# brings no folder). What each source then includes is checked by
# cmake/include_check.py (include_check_test), over the module folders this
# check writes to build/layer_modules.txt.
#   third_party  the stand-ins in shims/ and imported packages: they use
#                nothing of ours but other stand-ins and the kernel
#   hal_api      the hardware layer's interface (the rova_hal facade)
#   core         the core runtime and its small companions (core_libs/lib)
#   libraries    lib/: the program's own libraries and the chip drivers
#   services     applications/services
#   http_api     the web API's route families, above the services they serve
#   apps         applications/main, system, debug, and what gathers them
#   product      product/: the composition, which service couples to which
#                app and to which other service
#   simulation   the simulated world: peripheral and chip models, the
#                co-processor, host sockets, the control socket, the terminal
#   board        targets/host: the hardware layer over the models, the
#                start-up, the glue, and the firmware executable
#   tools        host tools beside the firmware
#   tests        test executables, fuzz targets, testing libraries and
#                stand-ins, benchmarks (they run on the tests' helpers)
#
# Facades: a consumer links the facade, and the facade links the backend
# chosen for the executable, link-only, so that the backend's folders stay
# its own. That one edge, facade to a backend this file names for it, is the
# only edge that may point up.
#
# Targets made by ovrelta_add_test and ovrelta_add_fuzz are "tests" by those
# functions; every other target of ours has one line below. Utility targets
# (custom commands) have neither links nor include directories and are not
# listed.
#
# OVRELTA_LAYER_CHECK: "report" lists what the check finds (build/layer_check.txt
# and a configure warning); "fail" stops the configure on any of it. A
# target missing from the table fails the configure in both modes.

set(OVRELTA_LAYER_ORDER third_party hal_api core libraries services http_api apps product simulation board tools tests)

set(OVRELTA_LAYER_CHECK "fail" CACHE STRING "Layer check at configure: report or fail")
set_property(CACHE OVRELTA_LAYER_CHECK PROPERTY STRINGS report fail)

set(ovrelta_layer_table
  # target                       layer
  # shims/
  cmsis_host                     third_party
  freertos_host                  third_party
  freertos_host_standalone       third_party
  fatfs                          third_party
  fatfs_image                    third_party
  fatfs_image_plain              third_party
  fatfs_names                    third_party
  heatshrink                     third_party
  lvgl                           third_party
  lvgl_os_none                   third_party
  lvgl_os_none_objects           third_party
  lwip_installed                 third_party
  v8_installed                   third_party
  mongoose                       third_party
  mongoose_core                  third_party
  mongoose_headers               third_party
  mongoose_host                  third_party
  tinyusb                        third_party
  # the hardware layer's interface
  rova_hal_api                   hal_api
  rova_hal                       hal_api
  # core_libs/lib
  rova_core                      core
  rova_heap_replacement          core
  rova_print                     core
  quorrel                        core
  version                        core
  datetime                       core
  utz                            core
  # lib/
  anim_reader                    libraries
  cli                            libraries
  dhcp                           libraries
  dhcp_message                   libraries
  drivers                        libraries
  factory_reset                  libraries
  intercom_protocol              libraries
  js_app                         libraries
  json_config                    libraries
  lvgl_addons                    libraries
  lvgl_bin_decoder               libraries
  lvgl_os                        libraries
  mdns_resp                      libraries
  setting_provider               libraries
  settings_helpers               libraries
  storage_utils                  libraries
  toolbox_digest                 libraries
  toolbox_http_headers           libraries
  toolbox_pixels                 libraries
  toolbox_text                   libraries
  toolbox_time_zone              libraries
  toolbox_timer                  libraries
  toolbox_tls_config             libraries
  toolbox_compress               libraries
  toolbox_stream                 libraries
  toolbox_tar                    libraries
  update_util                    libraries
  xpm2_reader                    libraries
  # The callers' APIs of two services, which lib/ uses: requests over the
  # core alone.
  storage_api                    libraries
  power_api                      libraries
  # applications/services
  api_tokens                     services
  audio                          services
  back_display                   services
  ble                            services
  ble_remote                     services
  brightness_control             services
  canvas_service                 services
  cli_intercom                   services
  cli_main                       services
  cli_socket                     services
  desktop                        services
  device_info                    services
  device_name                    services
  discovery                      services
  display_cli                    services
  factory_reset_command          services
  fetch                          services
  font_registry                  services
  front_display                  services
  front_display_driver           services
  gui                            services
  gui_modules                    services
  input                          services
  intercom                       services
  kermit                         services
  light_sensor                   services
  loader                         services
  log_storage                    services
  low_power                      services
  matter                         services
  matter_cli                     services
  mongoose_port                  services
  mongoose_tls                   services
  mongoose_tls_host              services
  mongoose_tls_objects           services
  mongoose_tls_usage             services
  mqtt_http_proxy                services
  mqtt_srv                       services
  mqtt_streaming                 services
  network                        services
  network_lwip                   services
  network_lwip_objects           services
  power                          services
  power_cli                      services
  scene_manager                  services
  sl_info                        services
  sl_updater                     services
  state_messages                 services
  state_publisher                services
  status_bar                     services
  status_bar_indicators          services
  status_bar_objects             services
  status_lights                  services
  storage                        services
  storage_cli                    services
  supervisor                     services
  supervisor_policy              services
  sysctl                         services
  sysctl_cli                     services
  time_srv                       services
  js_runner                      services
  js_cli                         services
  tls_crypto                     services
  update_command                 services
  updater                        services
  usb_dhcp_server                services
  usb_network                    services
  usb_network_callbacks          services
  usb_network_core               services
  vexa_timer                     services
  usb_descriptors                services
  usb_osal                       services
  web_server                     services
  web_server_connection          services
  http_api                       http_api
  wifi                           services
  # applications/main, system, debug
  apps_menu                      apps
  apps_menu_list                 apps
  clock_app                      apps
  clock_view                     apps
  crypto_backup                  apps
  fetch_cli                      apps
  message_app                    apps
  js_app_launcher                apps
  ovrelta_applications           apps
  power_on                       apps
  soft_off                       apps
  storage_benchmark_command      apps
  tar_command                    apps
  test_apps                      apps
  update_ui                      apps
  vexa                           apps
  vexa_ui                        apps
  # applications/settings
  settings_app                   apps
  account_settings               apps
  wifi_settings                  apps
  system_settings                apps
  sound_settings                 apps
  matter_settings                apps
  firmware_settings              apps
  settings_menu                  apps
  time_settings                  apps
  brightness_settings            apps
  debug_app_list                 apps
  ble_settings                   apps
  about                          apps
  # product/
  couplings                      product
  product                        product
  # the simulated world
  board_peer_api                 simulation
  chips_commands                 simulation
  control_socket                 simulation
  coprocessor                    simulation
  coprocessor_link               simulation
  coprocessor_sim                simulation
  coprocessor_slirp              simulation
  host_socket                    simulation
  host_usb_net                   simulation
  kermit_receiver                simulation
  sim_boot_stage                 simulation
  sim_chips                      simulation
  sim_log                        simulation
  sim_peripherals                simulation
  sim_state                      simulation
  slirp_ports                    simulation
  terminal_view                  simulation
  # targets/host
  boot_update                    board
  coprocessor_bridge             board
  ovrelta                        board
  ovrelta-update-stage           board
  power_usb_pd                   libraries
  quorrel_services               board
  rova_hal_host                  board
  # tools/
  outline_to_glyphs              tools
  update_bundle                  tools
  ovrelta-card                   tools
  # the firmware executable again under the next release name: the board's
  ovrelta_next                   board
  # testing libraries, stand-ins and test programs outside ovrelta_add_test;
  # the benchmarks, which run on the tests' helpers
  card_benchmark                 tests
  event_loop_benchmark           tests
  fatfs_image_benchmark          tests
  front_display_benchmark        tests
  gui_benchmark                  tests
  heap_benchmark                 tests
  intercom_benchmark             tests
  js_runner_benchmark            tests
  lvgl_benchmark                 tests
  network_benchmark              tests
  queue_benchmark                tests
  storage_benchmark              tests
  systick_benchmark              tests
  time_zone_benchmark            tests
  web_doors_benchmark            tests
  wake_floor                     tests
  quorrel_no_apps                tests
  anim_file_testing              tests
  vexa_timer_testing             tests
  toolbox_text_testing           tests
  board_testing                  tests
  chips_testing                  tests
  cmsis_host_test                tests
  cli_test_support               tests
  crash_policy_probe             tests
  fetch_testing                  tests
  font_registry_testing          tests
  freertos_shim_test             tests
  front_display_testing          tests
  gui_display_stand_ins          tests
  gui_modules_testing            tests
  gui_testing                    tests
  time_testing                   tests
  heatshrink_testing             tests
  intercom_testing               tests
  low_power_stand_in             tests
  lvgl_bin_decoder_testing       tests
  fatfs_testing                  tests
  card_image_testing             tests
  lvgl_testing                   tests
  mongoose_test_port             tests
  mongoose_testing               tests
  mongoose_tls_testing           tests
  network_testing                tests
  ovrelta_test_pch               tests
  power_testing                  tests
  rova_print_gtest               tests
  rova_test_main                 tests
  rova_testing                   tests
  sl_info_testing                tests
  status_lights_fake_link        tests
  storage_testing                tests
  tls_crypto_testing             tests
  wifi_stand_in                  tests
  wifi_testing                   tests
  write_image_fixtures           tests
)

# The facades and the backends each may link, one line per backend: the
# calls that go up, resolved by a backend chosen once where the facade is
# defined, so that an executable links the facade alone.
set(ovrelta_layer_facades
  # facade                       backend
  # the hardware layer over the board's implementation (targets/host)
  rova_hal                       rova_hal_host
  # the kernel's application hooks, the core's (core_libs/lib/rova)
  freertos_host                  rova_core
  # the start-up block's start of the services (targets/host)
  quorrel                        quorrel_services
  # the web framework's port: the firmware's with the lwIP build, the
  # tests' with the build over the host's sockets (shims/mongoose)
  mongoose                       mongoose_port
  mongoose_host                  mongoose_test_port
  # the USB stack's OS abstraction (tusb_osal.h), the USB network service's
  # over the core (applications/services/usb_network)
  tinyusb                        usb_osal
  # LVGL's OS layer (its lock and threads): the one the executable links,
  # the firmware's over the core (lib/lvgl_addons) or LVGL's "none" layer
  # for one thread (shims/lvgl); the choice is each executable's, so LVGL
  # names no link to either
  lvgl                           lvgl_os
  lvgl                           lvgl_os_none
)

# ovrelta_layer_check(): run once, after every directory is configured.
function(ovrelta_layer_check)
  if(NOT OVRELTA_LAYER_CHECK MATCHES "^(report|fail)$")
    message(FATAL_ERROR "OVRELTA_LAYER_CHECK must be report or fail, not \"${OVRELTA_LAYER_CHECK}\"")
  endif()
  set(root "${CMAKE_SOURCE_DIR}")
  set(build "${CMAKE_BINARY_DIR}")

  # The table.
  list(LENGTH ovrelta_layer_table n)
  math(EXPR odd "${n} % 2")
  if(odd)
    message(FATAL_ERROR "layer table (cmake/layers.cmake): every line is a target and a layer")
  endif()
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ovrelta_layer_table ${i} name)
    list(GET ovrelta_layer_table ${j} layer)
    if(NOT layer IN_LIST OVRELTA_LAYER_ORDER)
      message(FATAL_ERROR "layer table (cmake/layers.cmake): ${name} has the unknown layer \"${layer}\"")
    endif()
    if(DEFINED table_${name})
      message(FATAL_ERROR "layer table (cmake/layers.cmake): ${name} is listed twice")
    endif()
    set(table_${name} ${layer})
  endforeach()
  list(LENGTH ovrelta_layer_facades n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET ovrelta_layer_facades ${i} facade)
      list(GET ovrelta_layer_facades ${j} backend)
      foreach(name IN ITEMS ${facade} ${backend})
        if(NOT DEFINED table_${name})
          message(FATAL_ERROR "facade list (cmake/layers.cmake): ${name} is not in the layer table")
        endif()
      endforeach()
      list(APPEND backends_of_${facade} ${backend})
    endforeach()
  endif()

  # Every target of ours, with its layer and its module folders.
  _ovrelta_layer_targets("${root}" targets)
  set(checked "")
  set(missing "")
  set(module_dirs "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(layer ${t} OVRELTA_LAYER)
    if(NOT layer AND DEFINED table_${t})
      set(layer ${table_${t}})
    endif()
    if(NOT layer)
      _ovrelta_layer_defining_file(${t} file)
      list(APPEND missing "  ${t}, defined in ${file}")
      continue()
    endif()
    if(NOT layer IN_LIST OVRELTA_LAYER_ORDER)
      message(FATAL_ERROR "layer check: ${t} has the unknown layer \"${layer}\"")
    endif()
    list(FIND OVRELTA_LAYER_ORDER ${layer} rank)
    set(layer_${t} ${layer})
    set(rank_${t} ${rank})
    get_target_property(dirs ${t} OVRELTA_MODULE_DIRS)
    if(NOT dirs)
      get_target_property(dirs ${t} SOURCE_DIR)
    endif()
    set(own "")
    foreach(d IN LISTS dirs)
      cmake_path(NORMAL_PATH d)
      string(REGEX REPLACE "/$" "" d "${d}")
      # The top folder is nobody's module.
      if(NOT d STREQUAL root)
        list(APPEND own "${d}")
        list(APPEND module_dirs "${d}")
        list(APPEND layers_in_${d} ${rank})
      endif()
    endforeach()
    set(own_${t} "${own}")
    list(APPEND checked ${t})
  endforeach()
  if(missing)
    list(JOIN missing "\n" missing)
    message(FATAL_ERROR "layer check: these targets have no layer; add them to the table in "
      "cmake/layers.cmake:\n${missing}")
  endif()
  list(REMOVE_DUPLICATES module_dirs)
  # The module folders, one a line, for the check of the sources' includes
  # (cmake/include_check.py).
  list(SORT module_dirs)
  list(JOIN module_dirs "\n" lines)
  file(WRITE "${build}/layer_modules.txt" "${lines}\n")

  # Who exports which folder, and at what layer.
  foreach(t IN LISTS checked)
    get_target_property(exported ${t} INTERFACE_INCLUDE_DIRECTORIES)
    set(list "")
    foreach(d IN LISTS exported)
      _ovrelta_layer_path("${d}" d)
      if(d)
        list(APPEND list "${d}")
        list(APPEND exporters_${d} ${t})
      endif()
    endforeach()
    set(exports_${t} "${list}")
  endforeach()

  # The links that bring a target's usage requirements, its include folders
  # among them: every entry but what $<LINK_ONLY:...> wraps. A target
  # compiles with what its own links bring (an interface library, with what
  # its interface brings); a dependency passes on what its interface links
  # bring, recursively.
  foreach(t IN LISTS checked)
    get_target_property(type ${t} TYPE)
    get_target_property(ilinks ${t} INTERFACE_LINK_LIBRARIES)
    if(NOT ilinks)
      set(ilinks "")
    endif()
    _ovrelta_layer_include_names("${ilinks}" iface)
    set(iface_${t} "${iface}")
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(direct_${t} "${iface}")
    else()
      get_target_property(links ${t} LINK_LIBRARIES)
      if(NOT links)
        set(links "")
      endif()
      _ovrelta_layer_include_names("${links}" direct)
      set(direct_${t} "${direct}")
    endif()
  endforeach()

  set(found_links "")
  set(found_private "")
  set(found_higher "")
  set(found_exports "")
  foreach(t IN LISTS checked)
    _ovrelta_layer_links(${t} deps)
    set(links_${t} "${deps}")
    foreach(dep IN LISTS deps)
      if(dep STREQUAL t OR NOT DEFINED rank_${dep})
        continue()
      endif()
      if(rank_${dep} GREATER rank_${t})
        if(dep IN_LIST backends_of_${t})
          continue()
        endif()
        list(APPEND found_links "${t} (${layer_${t}}) links ${dep} (${layer_${dep}}), a higher layer")
      endif()
    endforeach()

    # Exported folders: the module's own public folders.
    foreach(d IN LISTS exports_${t})
      _ovrelta_layer_owner("${d}" owner)
      file(RELATIVE_PATH rel "${root}" "${d}")
      if(NOT owner IN_LIST own_${t} OR NOT d MATCHES "/public$")
        list(APPEND found_exports "${t} (${layer_${t}}) exports ${rel}, which is not a public folder of its own")
      endif()
    endforeach()

    # Include folders: its own module's, or public folders at its layer or
    # below. Its effective folders: its own, and every folder that its links
    # export, through their interfaces (a folder reaches the compile however
    # far down the link it is exported).
    get_target_property(includes ${t} INCLUDE_DIRECTORIES)
    set(effective "")
    foreach(d IN LISTS includes)
      _ovrelta_layer_path("${d}" d)
      if(d AND NOT d IN_LIST exports_${t})
        list(APPEND effective "${d}")
        set(through_${d} "")
      endif()
    endforeach()
    set(seen "")
    set(queue "")
    foreach(dep IN LISTS direct_${t})
      if(DEFINED rank_${dep} AND NOT dep IN_LIST seen)
        list(APPEND seen ${dep})
        list(APPEND queue ${dep})
        set(via_${dep} ${dep})
      endif()
    endforeach()
    while(queue)
      list(POP_FRONT queue dep)
      foreach(d IN LISTS exports_${dep})
        if(NOT d IN_LIST effective AND NOT d IN_LIST exports_${t})
          list(APPEND effective "${d}")
          set(through_${d} ${via_${dep}})
        endif()
      endforeach()
      foreach(next IN LISTS iface_${dep})
        if(DEFINED rank_${next} AND NOT next IN_LIST seen)
          list(APPEND seen ${next})
          list(APPEND queue ${next})
          set(via_${next} ${via_${dep}})
        endif()
      endforeach()
    endwhile()
    set(effective_${t} "${effective}")
    foreach(d IN LISTS effective)
      set(through "")
      if(through_${d})
        set(through " through ${through_${d}}")
      endif()
      _ovrelta_layer_owner("${d}" owner)
      if(owner AND owner IN_LIST own_${t})
        continue()
      endif()
      file(RELATIVE_PATH rel "${root}" "${d}")
      if(owner)
        file(RELATIVE_PATH owner_rel "${root}" "${owner}")
      else()
        set(owner_rel "the top folder")
      endif()
      if(NOT d MATCHES "/public$")
        # A private folder that a link brings is reported at the target that
        # exports it.
        if(NOT through)
          list(APPEND found_private "${t} (${layer_${t}}) includes ${rel}, a private folder of ${owner_rel}")
        endif()
        continue()
      endif()
      # The public folder's layer: the lowest of the targets that export it,
      # else of the targets its module defines.
      set(ranks "")
      foreach(e IN LISTS exporters_${d})
        list(APPEND ranks ${rank_${e}})
      endforeach()
      if(NOT ranks AND owner)
        set(ranks ${layers_in_${owner}})
      endif()
      if(ranks)
        list(SORT ranks COMPARE NATURAL)
        list(GET ranks 0 rank)
        if(rank GREATER rank_${t})
          list(GET OVRELTA_LAYER_ORDER ${rank} layer)
          list(APPEND found_higher
            "${t} (${layer_${t}}) includes ${rel}${through}, the public folder of ${owner_rel} (${layer}), a higher layer")
        endif()
      endif()
    endforeach()
  endforeach()

  # The simulated world's column (its own block at the end of this file).
  _ovrelta_layer_check_simulation(found_simulation)

  # The report.
  set(report "")
  set(count 0)
  foreach(kind links higher private exports simulation)
    if(kind STREQUAL "links")
      set(title "Links to a higher layer")
    elseif(kind STREQUAL "simulation")
      set(title "Links across the simulated world's column")
    elseif(kind STREQUAL "higher")
      set(title "Includes of a higher layer's public folder")
    elseif(kind STREQUAL "private")
      set(title "Includes of another module's private folder")
    else()
      set(title "Exported folders that are not the module's public folders")
    endif()
    list(LENGTH found_${kind} k)
    if(k GREATER 0)
      math(EXPR count "${count} + ${k}")
      list(SORT found_${kind})
      list(JOIN found_${kind} "\n  layer check: " lines)
      string(APPEND report "${title} (${k}):\n  layer check: ${lines}\n")
    endif()
  endforeach()
  file(WRITE "${build}/layer_check.txt" "${report}")
  if(count EQUAL 0)
    message(STATUS "layer check: every link and include points downward")
  elseif(OVRELTA_LAYER_CHECK STREQUAL "fail")
    message(FATAL_ERROR "layer check: ${count} violations\n${report}")
  else()
    message(WARNING "layer check: ${count} violations (OVRELTA_LAYER_CHECK=report; "
      "listed in ${build}/layer_check.txt)\n${report}")
  endif()
endfunction()

# Every buildsystem target under dir, recursively.
function(_ovrelta_layer_targets dir out)
  get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _ovrelta_layer_targets("${sub}" more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The targets of ours that a target links: its own links and its link
# interface, and objects it takes whole.
function(_ovrelta_layer_links target out)
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(ilinks ${target} INTERFACE_LINK_LIBRARIES)
  get_target_property(sources ${target} SOURCES)
  set(entries "")
  foreach(list links ilinks)
    if(${list})
      list(APPEND entries ${${list}})
    endif()
  endforeach()
  foreach(s IN LISTS sources)
    if(s MATCHES "\\$<TARGET_OBJECTS:")
      list(APPEND entries "${s}")
    endif()
  endforeach()
  _ovrelta_layer_link_names("${entries}" names)
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The targets of ours that a list of link entries names, through generator
# expressions ($<LINK_ONLY:x>, $<LINK_GROUP:f,x,y>, $<LINK_LIBRARY:f,x>,
# $<BUILD_INTERFACE:x>, $<TARGET_OBJECTS:x>, conditions) and without the
# scope markers (::@) that a link from another directory leaves.
function(_ovrelta_layer_link_names entries out)
  set(names "")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^::@")
      continue()
    endif()
    if(entry MATCHES "\\$<")
      string(REGEX REPLACE "\\$<[A-Za-z_]+:" ";" entry "${entry}")
      string(REPLACE "$<" ";" entry "${entry}")
      string(REPLACE ">" ";" entry "${entry}")
      string(REPLACE "," ";" entry "${entry}")
      string(REGEX REPLACE ";:" ";" entry "${entry}")
    endif()
    foreach(name IN LISTS entry)
      string(STRIP "${name}" name)
      if(name STREQUAL "" OR NOT TARGET "${name}")
        continue()
      endif()
      get_target_property(aliased "${name}" ALIASED_TARGET)
      if(aliased)
        set(name ${aliased})
      endif()
      get_target_property(imported "${name}" IMPORTED)
      if(NOT imported)
        list(APPEND names ${name})
      endif()
    endforeach()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The targets of ours whose usage requirements a list of link entries
# brings: all that _ovrelta_layer_link_names finds but what $<LINK_ONLY:...>
# wraps (a link-only entry links, and brings no include folder).
function(_ovrelta_layer_include_names entries out)
  set(kept "")
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "$<LINK_ONLY:" at)
    if(at GREATER_EQUAL 0)
      string(SUBSTRING "${entry}" 0 ${at} entry)
    endif()
    list(APPEND kept "${entry}")
  endforeach()
  _ovrelta_layer_link_names("${kept}" names)
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# An include folder as the check sees it: normalised when it lies in the
# source tree, empty when outside (system, build tree, generated: free).
function(_ovrelta_layer_path dir out)
  set(result "")
  if(NOT dir MATCHES "\\$<" AND IS_ABSOLUTE "${dir}")
    cmake_path(NORMAL_PATH dir)
    string(REGEX REPLACE "/$" "" dir "${dir}")
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${dir}" NORMALIZE in_source)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${dir}" NORMALIZE in_build)
    if(in_source AND NOT in_build)
      set(result "${dir}")
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The module a folder belongs to: the deepest module folder that holds it.
function(_ovrelta_layer_owner dir out)
  set(best "")
  set(best_length 0)
  foreach(m IN LISTS module_dirs)
    string(FIND "${dir}/" "${m}/" at)
    if(at EQUAL 0)
      string(LENGTH "${m}" length)
      if(length GREATER best_length)
        set(best "${m}")
        set(best_length ${length})
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# The file that defines a target: the first file of its folder (or below)
# whose add_library/add_executable (or a function of ours) names it.
function(_ovrelta_layer_defining_file target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${dir}/CMakeLists.txt" "${dir}/*.cmake")
  list(SORT files)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" quoted "${target}")
  foreach(file IN LISTS files)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${file}" NORMALIZE in_build)
    if(in_build)
      continue()
    endif()
    file(STRINGS "${file}" lines REGEX "[A-Za-z_]+\\([ \t]*${quoted}([ \t)]|$)")
    if(lines)
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${file}")
      set(${out} "${rel}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${dir}")
  set(${out} "${rel}/CMakeLists.txt (or a file it includes)" PARENT_SCOPE)
endfunction()

# The simulated world is a column beside the firmware, not a layer above the
# apps: a model uses the hardware layer's interface for its types, the
# stand-ins and its own libraries, never the firmware's facades, core or
# services; and only the board, which wires it, and tests link it. What it
# may use besides is named here: the co-processor's wire formats, the
# version record, and the USB device stack's stand-in, a facade over the
# firmware's OS port, whose cable end the simulated computer plugs into.
set(ovrelta_simulation_allowed_links intercom_protocol version tinyusb)

# Run inside ovrelta_layer_check(), whose layers, links and facades it
# reads; sets out to what it finds, for the check's one report.
function(_ovrelta_layer_check_simulation out)
  list(JOIN ovrelta_simulation_allowed_links ", " allowed)
  set(found "")
  foreach(t IN LISTS checked)
    foreach(dep IN LISTS links_${t})
      if(dep STREQUAL t OR NOT DEFINED layer_${dep})
        continue()
      endif()
      if(layer_${t} STREQUAL "simulation")
        if(layer_${dep} STREQUAL "simulation" OR dep IN_LIST ovrelta_simulation_allowed_links)
          continue()
        endif()
        if(layer_${dep} MATCHES "^(third_party|hal_api)$" AND NOT DEFINED backends_of_${dep})
          continue()
        endif()
        string(CONCAT line "${t} (simulation) links ${dep} (${layer_${dep}}): the simulated world links only its "
          "own targets, the hardware layer's interface, the stand-ins and ${allowed}")
        list(APPEND found "${line}")
      elseif(layer_${dep} STREQUAL "simulation" AND NOT layer_${t} MATCHES "^(board|tests)$")
        list(APPEND found "${t} (${layer_${t}}) links ${dep} (simulation): only the board and tests link it")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
