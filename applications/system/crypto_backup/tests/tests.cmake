set(crypto_backup_test_dir ${CMAKE_CURRENT_LIST_DIR})
# The command over the intercom link to the simulated co-processor, with a
# storage service of its own: one process, one link.
ovrelta_add_test(crypto_backup_road_test SOURCES ${crypto_backup_test_dir}/crypto_backup_road_test.cpp
  LIBS crypto_backup coprocessor_sim storage)
target_link_libraries(crypto_backup_road_test PRIVATE storage_testing board_testing cli_test_support power_testing)
# A peer that stalls, stays silent or sends what it should not, played by
# the test on a manual clock.
ovrelta_add_test(crypto_backup_peer_faults_test SOURCES ${crypto_backup_test_dir}/crypto_backup_peer_faults_test.cpp
  LIBS crypto_backup)
target_link_libraries(crypto_backup_peer_faults_test PRIVATE board_testing cli_test_support)
