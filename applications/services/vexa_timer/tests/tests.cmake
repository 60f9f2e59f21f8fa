# The JSON of snapshots and profiles, on a fixed RTC.
ovrelta_add_test(vexa_timer_json_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_json_test.cpp LIBS vexa_timer)
