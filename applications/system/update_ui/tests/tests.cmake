ovrelta_add_test(update_ui_watcher_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_ui_watcher_test.cpp LIBS update_ui)
