# The battery model, calibration files on a card in a temporary directory,
# and the service against the charger model (one case per process: the
# service object and the records exist once).
ovrelta_add_test(battery_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/battery_model_test.cpp LIBS power)

ovrelta_add_test(calibration_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/calibration_file_test.cpp LIBS power)
target_link_libraries(calibration_file_test PRIVATE storage_testing)

ovrelta_add_test(power_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/power_service_test.cpp LIBS power)
target_link_libraries(power_service_test PRIVATE storage_testing)
# A charger plugged through the control socket's "usb pd" command.
target_link_libraries(power_service_test PRIVATE chips_commands chips_testing)

ovrelta_add_test(power_cli_command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/power_cli_command_test.cpp
  LIBS power_cli cli_test_support)
target_link_libraries(power_cli_command_test PRIVATE storage_testing chips_testing)
