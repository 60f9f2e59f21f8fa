set(network_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(network_stack_test SOURCES ${network_test_dir}/network_stack_test.cpp LIBS network_lwip network_testing)
target_include_directories(network_stack_test PRIVATE ${network_test_dir})
ovrelta_add_test(netstat_command_test SOURCES ${network_test_dir}/netstat_command_test.cpp LIBS network)
target_include_directories(netstat_command_test PRIVATE ${network_test_dir})
target_link_libraries(netstat_command_test PRIVATE network_testing cli_test_support)
ovrelta_add_test(mongoose_port_test SOURCES ${network_test_dir}/mongoose_port_test.cpp LIBS mongoose_port)
# Each case starts a storage service of its own, so each runs in a process
# of its own (as ctest runs them).
ovrelta_add_test(http_fs_test SOURCES ${network_test_dir}/http_fs_test.cpp LIBS mongoose_port)
target_link_libraries(http_fs_test PRIVATE storage_testing)
ovrelta_add_test(mongoose_dns_cell_test SOURCES ${network_test_dir}/mongoose_dns_cell_test.cpp LIBS network)
target_link_libraries(mongoose_dns_cell_test PRIVATE wifi_stand_in)
