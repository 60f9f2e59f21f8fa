# The counting rules and the API against stand-in displays and sensor.
ovrelta_add_test(low_power_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/low_power_test.cpp LIBS low_power)
