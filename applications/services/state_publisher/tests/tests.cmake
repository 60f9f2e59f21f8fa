# Every kind of update encoded here and decoded by python3-protobuf from the
# .proto files (Debian's interpreter, which has it).
ovrelta_add_test(state_messages_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_messages_test.cpp
  LIBS state_publisher state_messages power_api audio ble brightness_control device_name gui input matter time_srv
       updater vexa_timer wifi)
target_compile_definitions(state_messages_test PRIVATE STATE_DECODER="${CMAKE_CURRENT_LIST_DIR}/decode_samples.py")
