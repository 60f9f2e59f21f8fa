set(sl_info_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(sl_info_store_test SOURCES ${sl_info_test_dir}/sl_info_store_test.cpp LIBS sl_info)
# The list from the simulated co-processor over the intercom link; the link
# boots once a process, so each case runs in one of its own.
ovrelta_add_test(sl_info_link_test SOURCES ${sl_info_test_dir}/sl_info_link_test.cpp LIBS sl_info device_info coprocessor_sim)
target_link_libraries(sl_info_link_test PRIVATE board_testing)
