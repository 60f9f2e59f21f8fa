# What the tests of command-line commands share: the shell harness, the
# stand-in loader's lock and the command runner.
add_library(cli_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_loader_lock.cpp)
target_include_directories(cli_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/public)
target_link_libraries(cli_test_support PUBLIC cli rova_testing)

# The registry, the key decoder, and the shell driven through a pipe.
ovrelta_add_test(cli_shell_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cli_registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_ansi_parser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_shell_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_shell_line_editing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_shell_completions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_shell_notification_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_telnet_test.cpp
  LIBS cli cli_test_support)
