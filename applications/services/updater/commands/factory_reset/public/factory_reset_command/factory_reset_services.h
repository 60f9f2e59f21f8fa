/* The factory reset's steps over this firmware's services (the updater's
 * install, BLE and Matter), for everyone who starts a reset: the
 * "factory_reset" command and the system settings app. */
#pragma once

#include "factory_reset/factory_reset.h"
#include "updater/updater.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The steps, with the updater as their context. */
FactoryResetServices factory_reset_services(Updater* updater);

#ifdef __cplusplus
}
#endif
