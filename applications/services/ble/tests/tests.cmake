# The BLE service against the simulated co-processor's peripheral. Each case
# boots the link once, so each runs in a process of its own.
foreach(name ble_commands_test ble_gatt_mirror_test ble_hostile_frames_test)
  ovrelta_add_test(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
    LIBS ble coprocessor_sim control_socket storage)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
    ${PROJECT_SOURCE_DIR}/applications/services/storage/tests ${PROJECT_SOURCE_DIR}/targets/host
    ${PROJECT_SOURCE_DIR}/applications/services/intercom/tests
    ${PROJECT_SOURCE_DIR}/applications/services/power/tests)
  target_link_libraries(${name} PRIVATE power_testing)
endforeach()
