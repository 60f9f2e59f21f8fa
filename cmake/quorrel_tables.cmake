# The generated application tables.
#
# Every application, service, start-up hook and built-in command of the build
# has a manifest file "manifest.txt" beside its sources: one "key = value"
# line each, "#" starts a comment. Keys:
#   table  services | startup | apps | system_apps | settings_apps | debug_apps | commands
#   entry  the C function (thread body, hook or command callback)
#   name   thread name (services and apps) or command name (commands)
#   appid  application id (services and apps)
#   stack  stack size in bytes
#   flags  table flags (0 unless given)
# A table lists the rows of its canonical order (below) whose manifest is in
# the build, in that order; rows without a manifest are left out.

set(QUORREL_ORDER_services
  cli_intercom_srv log_storage_srv storage_srv usb_srv intercom_srv power_srv_app device_name_srv
  supervisor_start input_srv canvas_service_start back_display_srv front_display_srv light_sensor_srv
  brightness_control_srv audio_srv wifi_srv loader_srv status_lights_srv ble_srv time_srv mqtt_srv
  web_srv_start tls_crypto_srv state_publisher_srv vexa_timer_srv gui_srv status_bar_srv desktop_srv
  matter_srv mqtt_streaming_srv mqtt_http_proxy_srv js_runner_srv updater_srv low_power_srv)
set(QUORREL_ORDER_startup
  device_info_on_system_start sl_info_on_system_start cli_on_system_start network_on_system_start
  sysctl_on_system_start cli_socket_on_system_start discovery_on_system_start font_registry_startup
  ca_storage_on_system_start api_tokens_start update_ui_startup)
set(QUORREL_ORDER_apps vexa_app clock_entry)
set(QUORREL_ORDER_system_apps
  power_on_app apps_menu_app js_app_launcher_app message_app settings_app soft_off_app)
set(QUORREL_ORDER_settings_apps
  ble_settings_entry wifi_settings_entry matter_settings_entry account_settings_entry sound_settings_entry
  brightness_settings_entry time_settings_entry firmware_settings_entry system_settings_entry about_entry
  debug_app_list_entry)
set(QUORREL_ORDER_debug_apps
  anim_test_app input_test_app gui_test_app light_sensor_test_app front_display_test_app back_display_test
  dummy_app)
set(QUORREL_ORDER_commands
  log_storage_cli_command_entry matter_cli_command cli_command_tls_crypto_test storage_benchmark
  fontstat_cli_command_entry cli_command_light_sensor update_cli_command cli_command_factory_reset
  cli_command_top cli_command_free input_cli_command cli_command_free_blocks loader_cli_command
  cli_command_timezone cli_command_audio fetch_cli_command cli_command_log cli_command_display cli_command_js
  storage_command status_lights_cli_command crypto_backup_client_command cli_command_device_info
  cli_command_uptime cli_command_sl_cli cli_command_sysctl cli_command_date cli_command_echo
  netstat_cli_command_entry tar_command power_cli_command)
set(QUORREL_TABLES services startup apps system_apps settings_apps debug_apps commands)

# quorrel_generate_tables(OUTPUT file MANIFESTS m1 m2 ... [ORDER_<table> names...])
# Writes the C++ source of the tables; an ORDER_<table> list replaces the
# canonical order of that table (tests use their own services).
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)

function(quorrel_generate_tables)
  cmake_parse_arguments(G "" "OUTPUT" "MANIFESTS;ORDER_services;ORDER_startup" ${ARGN})
  foreach(table IN LISTS QUORREL_TABLES)
    set(order_${table} ${QUORREL_ORDER_${table}})
    if(G_ORDER_${table})
      set(order_${table} ${G_ORDER_${table}})
    endif()
    set(rows_${table} "")
  endforeach()

  foreach(manifest IN LISTS G_MANIFESTS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
    file(STRINGS ${manifest} lines)
    foreach(key table entry name appid stack flags)
      set(m_${key} "")
    endforeach()
    set(m_flags 0)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#.*" "" line "${line}")
      if(line MATCHES "^[ \t]*([a-z_]+)[ \t]*=[ \t]*(.*[^ \t])[ \t]*$")
        set(m_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      endif()
    endforeach()
    if(NOT m_table IN_LIST QUORREL_TABLES OR m_entry STREQUAL "" OR NOT m_stack MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${manifest}: needs a table of ${QUORREL_TABLES}, an entry and a stack size")
    endif()
    if(NOT m_entry IN_LIST order_${m_table})
      message(FATAL_ERROR "${manifest}: ${m_entry} has no place in the ${m_table} table")
    endif()
    set(row_${m_table}_${m_entry} "${m_name}|${m_appid}|${m_stack}|${m_flags}")
    list(APPEND present_${m_table} ${m_entry})
  endforeach()

  set(decls "")
  set(body "")
  foreach(table IN LISTS QUORREL_TABLES)
    set(rows "")
    set(count 0)
    foreach(entry IN LISTS order_${table})
      if(NOT DEFINED row_${table}_${entry})
        continue()
      endif()
      string(REPLACE "|" ";" fields "${row_${table}_${entry}}")
      list(GET fields 0 name)
      list(GET fields 1 appid)
      list(GET fields 2 stack)
      list(GET fields 3 flags)
      if(table STREQUAL "startup")
        string(APPEND decls "void ${entry}(void);\n")
        string(APPEND rows "    {${entry}, ${stack}},\n")
      elseif(table STREQUAL "commands")
        string(APPEND decls "void ${entry}(PipeSide* pipe, RovaString* args, void* context);\n")
        string(APPEND rows "    {${entry}, \"${name}\", ${stack}, ${flags}},\n")
      else()
        string(APPEND decls "int32_t ${entry}(void* context);\n")
        string(APPEND rows "    {${entry}, \"${name}\", \"${appid}\", ${stack}, QuorrelInternalApplicationFlag(${flags})},\n")
      endif()
      math(EXPR count "${count} + 1")
    endforeach()
    string(TOUPPER ${table} upper)
    if(table STREQUAL "startup")
      set(type QuorrelInternalOnStartHook)
      set(symbol QUORREL_ON_SYSTEM_START)
    elseif(table STREQUAL "commands")
      set(type QuorrelInternalCommandApplication)
      set(symbol QUORREL_CLI_COMMANDS)
    else()
      set(type QuorrelInternalApplication)
      set(symbol QUORREL_${upper})
    endif()
    # A closing empty row keeps the array from being empty.
    string(APPEND body "static const ${type} ${table}_rows[] = {\n${rows}    {},\n};\n")
    string(APPEND body "const ${type}* const ${symbol} = ${table}_rows;\n")
    string(APPEND body "const size_t ${symbol}_COUNT = ${count};\n\n")
  endforeach()

  set(content "// Generated from the applications' manifests; do not edit.\n#include \"quorrel/quorrel_tables.h\"\n\nextern \"C\" {\n${decls}}\n\n${body}const char* const QUORREL_AUTORUN_APP_NAME = \"\";\n")
  ovrelta_write_if_changed(${G_OUTPUT} "${content}")
endfunction()
