# The sample arithmetic on its own; the service and the command against the
# SAI1 and amplifier models on a card of the test's own (one service per
# process: its record exists once).
ovrelta_add_test(audio_gain_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_gain_test.cpp LIBS audio)

ovrelta_add_test(audio_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_service_test.cpp
  LIBS audio storage rova_hal)
target_link_libraries(audio_service_test PRIVATE storage_testing chips_testing cli_test_support)
