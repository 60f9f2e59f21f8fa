# The USB controller's bring-up and the front display's power line, and the
# boot into the updater stage (linked into the firmware executable only).
target_sources(rova_hal_host PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/board/installed_firmware.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_display_power.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_usb.cpp)

add_library(boot_update STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/boot_update.cpp)
target_link_libraries(boot_update PUBLIC rova_hal sim_boot_stage update_util toolbox_digest fatfs)

ovrelta_add_test(usb_display_power_test MAIN plain
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/usb_init_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/display_power_pin_test.cpp
  LIBS rova_hal)

ovrelta_add_test(boot_update_test MAIN plain
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/boot_update_test.cpp
  LIBS boot_update fatfs_image sim_chips)

# The update stage a bundle carries (build/ovrelta-update-stage); the boot
# code loads at most 2 MiB of it, so it is kept small and without debug
# information, and a sanitizer build carries it uninstrumented.
find_package(cJSON REQUIRED)
add_executable(ovrelta-update-stage ${CMAKE_CURRENT_SOURCE_DIR}/update_stage/update_stage.cpp)
target_include_directories(ovrelta-update-stage PRIVATE ${CJSON_INCLUDE_DIRS})
if(OVRELTA_SANITIZE STREQUAL "")
  target_link_libraries(ovrelta-update-stage PRIVATE ${CJSON_LIBRARIES} fatfs_image)
else()
  target_link_libraries(ovrelta-update-stage PRIVATE ${CJSON_LIBRARIES} fatfs_image_plain)
  target_compile_options(ovrelta-update-stage PRIVATE -fno-sanitize=all)
  target_link_options(ovrelta-update-stage PRIVATE -fno-sanitize=all)
endif()
target_compile_options(ovrelta-update-stage PRIVATE -g0)
target_link_options(ovrelta-update-stage PRIVATE -s)
set_target_properties(ovrelta-update-stage PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
