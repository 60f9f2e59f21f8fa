# The registry, the key decoder, and the shell driven through a pipe.
ovrelta_add_test(cli_shell_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cli_registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_ansi_parser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_shell_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_shell_line_editing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_shell_completions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_shell_notification_test.cpp
  LIBS cli)
target_include_directories(cli_shell_test PRIVATE ${PROJECT_SOURCE_DIR}/core_libs/lib/rova/tests)
