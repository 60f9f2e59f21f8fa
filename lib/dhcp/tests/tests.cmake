# The message codec: what the client sends, and bounded reading of answers.
ovrelta_add_test(dhcp_message_test MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/dhcp_message_test.cpp
  LIBS dhcp_message)
