# The loader over a small application table of test apps, and its command.
ovrelta_add_test(loader_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/loader_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loader_start_stop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loader_lock_priority_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loader_misuse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loader_command_test.cpp
  LIBS loader)
target_link_libraries(loader_test PRIVATE cli_test_support)
