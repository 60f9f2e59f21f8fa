# UCPD1 and the USB PD charger on the far end of the cable, and the sink
# driver that the power service serves.
target_sources(rova_hal_host PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_ucpd.cpp)

# The sink calls the power service's power_on_usb_pd_update, which the
# power service (or a test) provides at link time.
add_library(power_usb_pd STATIC ${CMAKE_CURRENT_SOURCE_DIR}/usb_pd/power_usb_pd.cpp)
target_include_directories(power_usb_pd PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/usb_pd/public)
target_link_libraries(power_usb_pd PUBLIC rova_core rova_hal)

ovrelta_add_test(usb_pd_negotiation_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/usb_pd/tests/usb_pd_negotiation_test.cpp
  LIBS power_usb_pd rova_hal)

# The supplies a received Source_Capabilities message offers.
ovrelta_add_fuzz(usb_pd_rx_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/usb_pd/fuzz/usb_pd_rx_fuzz.cpp LIBS power_usb_pd rova_hal)
