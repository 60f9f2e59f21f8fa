# The decisions on their own; the service over the real GUI, link, storage,
# log storage and Matter services (one case per process).
ovrelta_add_test(supervisor_policy_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/supervisor_policy_test.cpp
  LIBS supervisor_policy)
ovrelta_add_test(supervisor_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/supervisor_service_test.cpp
  LIBS gui_display_stand_ins supervisor log_storage matter coprocessor_sim control_socket storage
    font_registry power_api)
target_link_libraries(supervisor_service_test PRIVATE storage_testing power_testing board_testing intercom_testing
  low_power_stand_in)
