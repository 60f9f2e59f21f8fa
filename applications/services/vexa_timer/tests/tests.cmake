# The JSON of snapshots and profiles, on a fixed RTC.
ovrelta_add_test(vexa_timer_json_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_json_test.cpp LIBS vexa_timer)

# The service on the manual clock, its RTC following it.
ovrelta_add_test(vexa_timer_counting_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_counting_test.cpp
  LIBS vexa_timer storage)
target_link_libraries(vexa_timer_counting_test PRIVATE storage_testing)

ovrelta_add_test(vexa_timer_profiles_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_profiles_test.cpp
  LIBS vexa_timer storage)
target_link_libraries(vexa_timer_profiles_test PRIVATE storage_testing)

# The settings and state files on a card of the test's own.
ovrelta_add_test(vexa_timer_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_files_test.cpp
  LIBS vexa_timer storage)
target_link_libraries(vexa_timer_files_test PRIVATE storage_testing)

# Resume through a real power loss of build/ovrelta on a state directory of
# its own.
add_test(NAME VexaTimerResumeAfterPowerLoss
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_resume_test.py $<TARGET_FILE:ovrelta>)
set_tests_properties(VexaTimerResumeAfterPowerLoss PROPERTIES TIMEOUT 120)

# The cloud link registered before and after the timer starts.
ovrelta_add_test(vexa_timer_cloud_link_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_timer_cloud_link_test.cpp
  LIBS vexa_timer storage)
target_link_libraries(vexa_timer_cloud_link_test PRIVATE storage_testing)
