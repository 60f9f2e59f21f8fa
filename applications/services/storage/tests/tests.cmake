# The storage service against the FatFs stand-in's card in a temporary
# directory. Each case starts the service once, so each runs in a process of
# its own (as ctest runs them).
set(storage_test_dir ${CMAKE_CURRENT_LIST_DIR})
foreach(test storage_open_rules_test storage_paths_test storage_partitions_test storage_api_test)
  ovrelta_add_test(${test} SOURCES ${storage_test_dir}/${test}.cpp LIBS storage_testing)
endforeach()
