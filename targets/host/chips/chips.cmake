# The buses of the board (I2C1, SPI1, SAI1) and the chips behind them: the
# firmware-facing halves, the host-facing peripherals and the chip models.
target_sources(rova_hal PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/host_i2c.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_i2c.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_light_sensor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/host_spi.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_spi.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chips/ssd1320_model.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/host_sai.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_sai.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chips/i2s_sink.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chips/ns4168_model.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chips/i2c_register_chip.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chips/bq25798_model.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chips/bh1730_model.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chips/led_chain_model.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chips/host_chips.cpp)
target_include_directories(rova_hal PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/chips)
# The bus layer times its waits with the cycle timer, and the light sensor
# and amplifier wrappers call their chip drivers: both sit on the hardware
# layer's headers, below its implementation.
target_link_libraries(rova_hal PUBLIC precise_timer drivers)

# Bus and audio fixtures over the chip models, for the tests of their users.
add_library(chips_testing INTERFACE)
target_include_directories(chips_testing INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/chips/tests)
target_link_libraries(chips_testing INTERFACE rova_hal)

ovrelta_add_test(i2c_bus_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/chips/tests/i2c_bus_test.cpp
  LIBS rova_hal)
ovrelta_add_test(audio_output_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/chips/tests/audio_output_test.cpp
  LIBS rova_hal)

# The chips' control-socket commands.
add_library(chips_commands STATIC ${CMAKE_CURRENT_SOURCE_DIR}/chips/chips_commands.cpp)
target_link_libraries(chips_commands PUBLIC rova_hal control_socket)
# Power off completes the WAV file.
target_link_libraries(audio_output_test PRIVATE chips_commands)
