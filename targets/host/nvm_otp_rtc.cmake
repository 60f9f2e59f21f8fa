# The backup domain and the factory data: NVM record, OTP records and unique
# id, device information, RTC and random source.
target_sources(rova_hal_host PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_flash_otp.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_info.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_random.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_rtc.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_version.cpp)
target_link_libraries(rova_hal_host PUBLIC version datetime)

ovrelta_add_test(nvm_record_test MAIN plain SOURCES tests/nvm_record_test.cpp LIBS rova_hal version)
ovrelta_add_test(otp_records_test MAIN plain SOURCES tests/otp_records_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/flash_options_test.cpp tests/device_info_test.cpp LIBS rova_hal rova_hal_host)
ovrelta_add_test(rtc_random_test SOURCES tests/rtc_test.cpp tests/random_test.cpp LIBS rova_hal rova_hal_host datetime)
