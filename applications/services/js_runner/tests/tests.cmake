# The runner on a storage service of the test's own: runs, their results and
# logs, modules, console, timers, aborts, the heap limit, local time and
# local storage, and the count of an app's memory.
ovrelta_add_test(js_runner_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/js_runner_run_test.cpp ${CMAKE_CURRENT_LIST_DIR}/js_runner_timers_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/js_runner_abort_test.cpp ${CMAKE_CURRENT_LIST_DIR}/js_local_storage_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/js_memory_test.cpp
  LIBS js_runner js_app time_srv storage rova_hal utz)
target_link_libraries(js_runner_test PRIVATE storage_testing)
target_include_directories(js_runner_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
