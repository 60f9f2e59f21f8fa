# The switches on a card of the test's own: the file, the NVM Debug flag,
# the command's rows and a caller that comes before the start-up hook.
ovrelta_add_test(sysctl_switches_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysctl_switches_test.cpp
  LIBS sysctl sysctl_cli storage rova_hal)
target_link_libraries(sysctl_switches_test PRIVATE storage_testing cli_test_support)
