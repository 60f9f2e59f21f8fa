# The settings apps' bounded post.
ovrelta_add_test(settings_app_post_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_app_post_test.cpp
  LIBS settings_app quorrel_no_apps)
