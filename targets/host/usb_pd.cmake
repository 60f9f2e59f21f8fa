# UCPD1, the port of the USB PD sink (lib/usb_pd) to the charger on the far
# end of the cable.
target_sources(rova_hal_host PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/rova_hal/rova_hal_ucpd.cpp)
