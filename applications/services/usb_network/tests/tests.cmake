set(usb_network_test_dir ${CMAKE_CURRENT_LIST_DIR})
# The DHCP server's leases over plain messages.
ovrelta_add_test(dhcp_server_leases_test MAIN plain SOURCES ${usb_network_test_dir}/dhcp_server_leases_test.cpp
  LIBS usb_dhcp_server dhcp_message)

# A test host on the cable's socket: enumeration, bus events, DHCP, ARP, TCP.
ovrelta_add_test(usb_network_link_test SOURCES ${usb_network_test_dir}/usb_network_link_test.cpp
  LIBS usb_network host_usb_net storage dhcp_message)
target_include_directories(usb_network_link_test PRIVATE ${usb_network_test_dir})
target_link_libraries(usb_network_link_test PRIVATE network_testing)
target_link_libraries(usb_network_link_test PRIVATE storage_testing)

# The settings file's address texts.
ovrelta_add_test(usb_network_address_text_test MAIN plain SOURCES ${usb_network_test_dir}/usb_network_address_text_test.cpp
  LIBS usb_network)
