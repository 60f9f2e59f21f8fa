/* Peripheral clocks and resets by bus id. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ids in register order; each stands for one bit mask of one enable
 * register and its reset register. */
typedef enum {
    RovaHalBusAHB1_GRP1 = 0,
    RovaHalBusGPDMA1,
    RovaHalBusCORDIC,
    RovaHalBusFMAC,
    RovaHalBusMDF1,
    RovaHalBusFLASH,
    RovaHalBusCRC,
    RovaHalBusTSC,
    RovaHalBusRAMCFG,
    RovaHalBusDMA2D,
    RovaHalBusGTZC1,
    RovaHalBusBKPSRAM,
    RovaHalBusICACHE1,
    RovaHalBusDCACHE1,
    RovaHalBusSRAM1 = 14,

    RovaHalBusAHB2_GRP1 = 15,
    RovaHalBusGPIOA,
    RovaHalBusGPIOB,
    RovaHalBusGPIOC,
    RovaHalBusGPIOD,
    RovaHalBusGPIOE,
    RovaHalBusGPIOF,
    RovaHalBusGPIOG,
    RovaHalBusGPIOH,
    RovaHalBusGPIOI,
    RovaHalBusGPIOJ = 25,
    RovaHalBusADC12,
    RovaHalBusDCMI_PSSI,
    RovaHalBusOTG_HS,
    RovaHalBusUSBHS,
    RovaHalBusUSBPHY,
    RovaHalBusRNG = 31,
    RovaHalBusPKA,
    RovaHalBusOCTOSPIM,
    RovaHalBusOTFDEC1,
    RovaHalBusSDMMC1 = 35,
    RovaHalBusSDMMC2,
    RovaHalBusSRAM2,
    RovaHalBusSRAM3 = 38,

    RovaHalBusAHB3_GRP1 = 39,
    RovaHalBusLPGPIO1,
    RovaHalBusPWR = 41,
    RovaHalBusADC4,
    RovaHalBusDAC1,
    RovaHalBusLPDMA1 = 44,
    RovaHalBusADF1,
    RovaHalBusGTZC2,
    RovaHalBusSRAM4 = 47,

    RovaHalBusAHB2_GRP2 = 48,
    RovaHalBusFSMC,
    RovaHalBusOCTOSPI1 = 50,
    RovaHalBusOCTOSPI2,
    RovaHalBusHSPI1,
    RovaHalBusSRAM5 = 53,

    RovaHalBusAPB1_GRP1 = 54,
    RovaHalBusTIM2,
    RovaHalBusTIM3,
    RovaHalBusTIM4,
    RovaHalBusTIM5,
    RovaHalBusTIM6,
    RovaHalBusTIM7 = 60,
    RovaHalBusWWDG,
    RovaHalBusSPI2 = 62,
    RovaHalBusUSART2 = 63,
    RovaHalBusUSART3,
    RovaHalBusUART4,
    RovaHalBusUART5,
    RovaHalBusI2C1 = 67,
    RovaHalBusI2C2,
    RovaHalBusCRS,
    RovaHalBusUSART6 = 70,

    RovaHalBusAPB1_GRP2 = 71,
    RovaHalBusI2C4,
    RovaHalBusLPTIM2,
    RovaHalBusFDCAN1,
    RovaHalBusUCPD1 = 75,
    RovaHalBusI2C5,
    RovaHalBusI2C6 = 77,

    RovaHalBusAPB2_GRP1 = 78,
    RovaHalBusTIM1,
    RovaHalBusSPI1 = 80,
    RovaHalBusTIM8 = 81,
    RovaHalBusUSART1 = 82,
    RovaHalBusTIM15,
    RovaHalBusTIM16,
    RovaHalBusTIM17,
    RovaHalBusSAI1 = 86,
    RovaHalBusSAI2 = 87,

    RovaHalBusAPB3_GRP1 = 88,
    RovaHalBusSYSCFG = 89,
    RovaHalBusSPI3,
    RovaHalBusLPUART1,
    RovaHalBusI2C3,
    RovaHalBusLPTIM1,
    RovaHalBusLPTIM3,
    RovaHalBusLPTIM4,
    RovaHalBusOPAMP,
    RovaHalBusCOMP,
    RovaHalBusVREF,
    RovaHalBusRTCAPB = 99,

    RovaHalBusMAX = 100,
} RovaHalBus;

/* Every APB peripheral held in reset with its clock off, or the reverse.
 * Before the scheduler (and before the jump to the system bootloader). */
void rova_hal_bus_init_early(void);
void rova_hal_bus_deinit_early(void);

/* Any thread. An id above 99 crashes; an id without bits does nothing. For
 * APB ids, enabling a peripheral whose clock is on or that is not held in
 * reset crashes; resetting or disabling one that is in reset or whose clock
 * is off crashes. */
void rova_hal_bus_enable(RovaHalBus bus);
void rova_hal_bus_reset(RovaHalBus bus);
void rova_hal_bus_disable(RovaHalBus bus);
bool rova_hal_bus_is_enabled(RovaHalBus bus);

#ifdef __cplusplus
}
#endif
