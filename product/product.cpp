/*
 * Runs the three coupling registrations in turn, before the starting services take them.
 */
#include "product/product.h"

#include "ble_remote/ble_remote.h"
#include "couplings/vexa_timer_couplings.h"
#include "http_api/http_api.h"

void product_register(void) {
    vexa_timer_couplings_register();
    http_api_register();
    ble_remote_register();
}
