# The service on a card of the test's own, with the power service and the
# co-processor information played by the test (one case per process).
foreach(test updater_session_test updater_install_test)
  ovrelta_add_test(${test} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp LIBS updater storage rova_hal)
  target_link_libraries(${test} PRIVATE storage_testing sl_info_testing)
endforeach()

# The Kermit sender against the simulated bootloader's receiver.
ovrelta_add_test(kermit_transfer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kermit_transfer_test.cpp
  LIBS kermit kermit_receiver)

# The flasher and the "update" command against the simulated co-processor's
# ROM bootloader on the board's USART2.
ovrelta_add_test(flasher_bootloader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/flasher_bootloader_test.cpp
  LIBS update_command updater intercom coprocessor_sim storage rova_hal)
target_link_libraries(flasher_bootloader_test PRIVATE storage_testing sl_info_testing cli_test_support board_testing)

# The whole road through a real reset: the firmware executables, the stage
# and the bundle tool of this build.
ovrelta_add_test(update_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_road_test.cpp
  LIBS update_command updater storage rova_hal)
target_link_libraries(update_road_test PRIVATE storage_testing sl_info_testing cli_test_support intercom_testing)
target_compile_definitions(update_road_test PRIVATE OVRELTA_EXE="$<TARGET_FILE:ovrelta>"
  OVRELTA_NEXT_EXE="$<TARGET_FILE:ovrelta_next>" UPDATE_STAGE_EXE="$<TARGET_FILE:ovrelta-update-stage>"
  UPDATE_BUNDLE_EXE="$<TARGET_FILE:update_bundle>")
add_dependencies(update_road_test ovrelta ovrelta_next ovrelta-update-stage update_bundle)

# The automatic update's rules and the directory reader.
ovrelta_add_test(update_check_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_check_rules_test.cpp
  LIBS updater storage rova_hal)
target_link_libraries(update_check_rules_test PRIVATE storage_testing sl_info_testing)

# The check and the install over HTTPS from the local servers' script, and
# the device booting what it installed.
ovrelta_add_test(update_check_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_check_road_test.cpp
  LIBS updater mongoose network_lwip mongoose_tls storage rova_hal)
target_link_libraries(update_check_road_test PRIVATE storage_testing sl_info_testing fetch_testing network_testing)
target_compile_definitions(update_check_road_test PRIVATE OVRELTA_EXE="$<TARGET_FILE:ovrelta>"
  OVRELTA_NEXT_EXE="$<TARGET_FILE:ovrelta_next>" UPDATE_STAGE_EXE="$<TARGET_FILE:ovrelta-update-stage>"
  UPDATE_BUNDLE_EXE="$<TARGET_FILE:update_bundle>" LOCAL_SERVERS_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/local-servers")
add_dependencies(update_check_road_test ovrelta ovrelta_next ovrelta-update-stage update_bundle)

# The "factory_reset" command against the updater on a card of its own.
ovrelta_add_test(factory_reset_command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/factory_reset_command_test.cpp
  LIBS factory_reset_command updater storage rova_hal)
target_link_libraries(factory_reset_command_test PRIVATE storage_testing sl_info_testing cli_test_support)
