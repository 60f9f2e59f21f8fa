// The product's composition: the couplings of services to apps and of the
// web server and the BLE service to the doors they serve.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Registers every coupling: the timer service's to the status lights,
// Matter, the desktop and the timer app; the HTTP API's route on the web
// server; the phone's doors on the BLE service. Called once, by the "Init"
// thread before the services start (they take their couplings at their
// start); does not wait.
void product_register(void);

#ifdef __cplusplus
}
#endif
