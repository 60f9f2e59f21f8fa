find_package(OpenSSL REQUIRED)
set(tls_crypto_test_dir ${CMAKE_CURRENT_LIST_DIR})
# Each case boots the intercom link, so each runs in a process of its own.
foreach(test tls_crypto_exchange_test tls_crypto_identity_test)
  ovrelta_add_test(${test} SOURCES ${tls_crypto_test_dir}/${test}.cpp LIBS tls_crypto coprocessor_sim control_socket OpenSSL::Crypto)
  target_link_libraries(${test} PRIVATE board_testing)
endforeach()
# The command from a shell.
ovrelta_add_test(tls_crypto_command_test SOURCES ${tls_crypto_test_dir}/tls_crypto_command_test.cpp
  LIBS tls_crypto coprocessor_sim cli_test_support)
target_link_libraries(tls_crypto_command_test PRIVATE board_testing)
