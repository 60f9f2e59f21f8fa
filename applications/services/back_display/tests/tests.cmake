# The service against the controller model (one service per process: the
# frame-sync interrupt and the record exist once).
ovrelta_add_test(back_display_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/back_display_service_test.cpp
  LIBS back_display)
