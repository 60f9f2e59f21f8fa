ovrelta_add_test(ble_session_counter_test MAIN plain
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ble_session_counter_test.cpp LIBS ble_remote)
