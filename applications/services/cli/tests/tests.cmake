# The main registry from the test's own command table, and the common and
# debug commands run from a shell over it.
include(${PROJECT_SOURCE_DIR}/cmake/quorrel_tables.cmake)
set(cli_main_test_manifests)
foreach(command top free free_blocks log uptime echo)
  list(APPEND cli_main_test_manifests ${CMAKE_CURRENT_LIST_DIR}/../commands/${command}/manifest.txt)
endforeach()
quorrel_generate_tables(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/cli_main_test_tables.cpp MANIFESTS ${cli_main_test_manifests})
# The firmware's own tables already make these manifests re-run the
# configuration; a second listing here would give Ninja two rules for them.
get_property(cli_main_configure_depends DIRECTORY PROPERTY CMAKE_CONFIGURE_DEPENDS)
list(REMOVE_ITEM cli_main_configure_depends ${cli_main_test_manifests})
set_property(DIRECTORY PROPERTY CMAKE_CONFIGURE_DEPENDS ${cli_main_configure_depends})
ovrelta_add_test(cli_main_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_main_commands_test.cpp ${CMAKE_CURRENT_BINARY_DIR}/cli_main_test_tables.cpp
  LIBS cli_main cli_test_support)

# The "log" command against a terminal that stops reading.
ovrelta_add_test(cli_log_stream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_log_stream_test.cpp LIBS cli_main cli_test_support)
