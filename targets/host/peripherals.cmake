# The MCU's peripherals: interrupts, clocks and buses, pins, DMA and the
# serial ports, each a firmware-facing half over a host-facing model.
target_sources(rova_hal_host PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_bus.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_clock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_cortex.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_dma.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_gpio.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_mpu.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_os.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_resources.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_serial.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_serial_control.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_dma_channel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_octospi.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_spi2.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_tim.cpp)

# Before the scheduler: handler priorities, fault texts, buses, DMA, pins.
ovrelta_add_test(peripherals_prestart_test MAIN plain
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/interrupt_dispatch_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fault_entry_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/bus_clock_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/dma_allocator_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpio_exti_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpio_output_edge_test.cpp
  LIBS rova_hal)
# With the scheduler: the kernel's tick from SysTick's interrupt, and a
# test's manual clock beside it.
ovrelta_add_test(systick_kernel_tick_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/systick_kernel_tick_test.cpp
  LIBS rova_hal rova_hal_host)
ovrelta_add_test(systick_manual_clock_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/systick_manual_clock_test.cpp
  LIBS rova_hal rova_hal_host)
# With the scheduler: serial pipes with a test as the peer, and the console.
ovrelta_add_test(serial_ports_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/serial_port_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/serial_console_test.cpp
  LIBS rova_hal rova_hal_host)

# The storage card on SDMMC1: the host driver, its command layer and the
# disk driver it gives FatFs.
target_sources(rova_hal_host PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_sdmmc.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_sdmmc_cmd.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_sdmmc_fatfs.cpp)
target_link_libraries(rova_hal_host PUBLIC fatfs)

# The buses (I2C1, SPI1, SAI1) and the chips' wrappers. The bus layer
# times its waits with the cycle timer, and the light sensor and amplifier
# wrappers call their chip drivers: both sit on the hardware layer's
# headers, below its implementation.
target_sources(rova_hal_host PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_i2c.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_light_sensor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_spi.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_sai.cpp)
target_link_libraries(rova_hal_host PUBLIC toolbox_timer drivers)

ovrelta_add_test(storage_card_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/storage_card_test.cpp
  LIBS rova_hal rova_hal_host chips_commands)

# The board as the services' tests need it (tests/: the serial ports as
# "Init" leaves them, a state directory of the test's own, a firmware
# process of the test's own), for every module's tests.
add_library(board_testing INTERFACE)
target_include_directories(board_testing INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/tests/public)
target_link_libraries(board_testing INTERFACE rova_hal sim_peripherals sim_state rova_testing)
