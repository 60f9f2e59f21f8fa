/* The hardware layer's two set-up steps and the update-stage entry. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Before the scheduler, right after rova_init, on main's stack. */
void rova_hal_init_early(void);
/* On "Init", first thing. */
void rova_hal_init(void);
/* Undoes part of the early set-up before a jump to the system bootloader. */
void rova_hal_deinit_early(void);

/* The boot into the update stage; returns only when it could not start. */
void platform_boot_to_update(void);

#ifdef __cplusplus
}
#endif
