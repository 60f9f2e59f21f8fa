/*
 * The command line over TCP port 23: each connection gets the main shell on
 * a thread of its own, "CliSocketClient". Connections that do not come
 * through the USB network interface or the loopback are refused (reset)
 * while the system control switch for the command line over Wi-Fi is off.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The start-up hook: the listener, set up on the lwIP thread. Waits for the
 * network. */
void cli_socket_on_system_start(void);

#ifdef __cplusplus
}
#endif
