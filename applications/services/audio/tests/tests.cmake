# The sample arithmetic on its own; the service and the command against the
# SAI1 and amplifier models on a card of the test's own (one service per
# process: its record exists once).
ovrelta_add_test(audio_gain_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_gain_test.cpp LIBS audio)

ovrelta_add_test(audio_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_service_test.cpp
  LIBS audio storage rova_hal)
target_include_directories(audio_service_test PRIVATE
  ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests
  ${PROJECT_SOURCE_DIR}/targets/host/chips/tests
  ${PROJECT_SOURCE_DIR}/lib/cli/tests)
