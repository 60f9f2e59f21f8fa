# The animated title card, the status view, the mirror card and the
# transition overlay on both displays with their themes, over the LVGL
# stand-in with a manual clock and a storage service on a test card.
set(gui_status_cards_test_dir ${CMAKE_CURRENT_LIST_DIR})
ovrelta_add_test(gui_modules_status_cards_test
  SOURCES ${gui_status_cards_test_dir}/anim_title_card_test.cpp ${gui_status_cards_test_dir}/status_view_test.cpp
    ${gui_status_cards_test_dir}/transition_overlay_test.cpp ${gui_status_cards_test_dir}/mirror_card_test.cpp
  LIBS gui_modules gui_modules_testing)
if(TARGET gui_modules_status_cards_test)
  target_include_directories(gui_modules_status_cards_test PRIVATE ${gui_status_cards_test_dir})
  target_link_libraries(gui_modules_status_cards_test PRIVATE lvgl_testing storage_testing anim_file_testing gui_testing)
endif()
