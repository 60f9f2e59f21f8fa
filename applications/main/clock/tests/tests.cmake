# The clock's texts against the time service's zone conversion.
ovrelta_add_test(clock_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_text_test.cpp
  LIBS clock_view time_srv storage rova_hal mongoose)
target_link_libraries(clock_text_test PRIVATE time_testing)
