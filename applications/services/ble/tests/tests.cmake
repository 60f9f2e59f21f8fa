# The BLE service against the simulated co-processor's peripheral. Each case
# boots the link once, so each runs in a process of its own.
foreach(name ble_commands_test ble_gatt_mirror_test ble_hostile_frames_test)
  ovrelta_add_test(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
    LIBS ble coprocessor_sim control_socket storage)
  target_link_libraries(${name} PRIVATE storage_testing board_testing power_testing)
endforeach()
