# The JSON of snapshots and profiles, on a fixed RTC.
ovrelta_add_test(vexa_timer_json_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_json_test.cpp LIBS vexa_timer)

# The service on the manual clock, its RTC following it.
ovrelta_add_test(vexa_timer_counting_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_counting_test.cpp
  LIBS vexa_timer storage)
target_include_directories(vexa_timer_counting_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests)

ovrelta_add_test(vexa_timer_profiles_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_profiles_test.cpp
  LIBS vexa_timer storage)
target_include_directories(vexa_timer_profiles_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests
  ${PROJECT_SOURCE_DIR}/applications/services/storage/tests)

# The settings and state files on a card of the test's own.
ovrelta_add_test(vexa_timer_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_files_test.cpp
  LIBS vexa_timer storage)
target_include_directories(vexa_timer_files_test PRIVATE ${PROJECT_SOURCE_DIR}/applications/services/storage/tests)

# Resume through a real power loss of build/ovrelta on a state directory of
# its own.
add_test(NAME VexaTimerResumeAfterPowerLoss
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_resume_test.py $<TARGET_FILE:ovrelta>)
set_tests_properties(VexaTimerResumeAfterPowerLoss PROPERTIES TIMEOUT 120)

# The couplings' decisions: the status lights and the Matter switch rows.
ovrelta_add_test(vexa_timer_couplings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_couplings_test.cpp
  LIBS vexa_timer)
