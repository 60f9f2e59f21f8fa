# Every kind of update encoded here and decoded by python3-protobuf from the
# .proto files (Debian's interpreter, which has it).
ovrelta_add_test(state_messages_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_messages_test.cpp
  LIBS state_publisher state_messages power_api audio ble brightness_control device_name gui input matter time_srv
       updater vexa_timer wifi)
target_compile_definitions(state_messages_test PRIVATE STATE_DECODER="${CMAKE_CURRENT_LIST_DIR}/decode_samples.py")
# The logic behind the doors: the transports' pending updates, windows and
# pauses, and the screen streamer's choices, without the services.
ovrelta_add_test(state_publisher_logic_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_transports_test.cpp ${CMAKE_CURRENT_LIST_DIR}/screen_streamer_test.cpp
  LIBS state_publisher state_messages power_api audio ble brightness_control device_name gui input matter time_srv
       updater vexa_timer wifi)
