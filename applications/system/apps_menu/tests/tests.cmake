# The apps menu's rows over JS app packages on a storage service of the
# test's own.
ovrelta_add_test(apps_menu_list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/apps_menu_list_test.cpp
  LIBS apps_menu_list storage rova_hal)
target_link_libraries(apps_menu_list_test PRIVATE storage_testing)
