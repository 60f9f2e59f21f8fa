# The ring's snapshot of complete lines on its own; the service with the
# storage service on a card in a temporary directory and USART2 of the board
# (one case per process); the "log_dump" command through a shell.
ovrelta_add_test(log_storage_ring_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_storage_ring_test.cpp
  LIBS log_storage)
ovrelta_add_test(log_storage_dump_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_storage_dump_test.cpp
  LIBS log_storage coprocessor_sim cli_test_support)
target_link_libraries(log_storage_dump_test PRIVATE storage_testing board_testing)
