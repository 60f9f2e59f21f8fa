// Peripheral clocks and resets by bus id.
#include "rova_hal/rova_hal_bus.h"

#include "rova/core/check.h"
#include "rova_hal_critical_internal.h"
#include "peripherals/host_rcc.h"

#include <array>

namespace {

struct BusBits {
    HostRccRegister reg;
    uint32_t mask;
};

constexpr uint32_t bit(int n) {
    return 1u << n;
}
constexpr uint32_t AllBits = 0xffffffffu;
constexpr uint32_t NoBits = 0;

// clang-format off
constexpr std::array<BusBits, RovaHalBusMAX> bus_bits = {{
    {HostRccAhb1, NoBits},        // AHB1_GRP1
    {HostRccAhb1, bit(0)},        // GPDMA1
    {HostRccAhb1, bit(1)},        // CORDIC
    {HostRccAhb1, bit(2)},        // FMAC
    {HostRccAhb1, bit(3)},        // MDF1
    {HostRccAhb1, bit(8)},        // FLASH
    {HostRccAhb1, bit(12)},       // CRC
    {HostRccAhb1, bit(16)},       // TSC
    {HostRccAhb1, bit(17)},       // RAMCFG
    {HostRccAhb1, bit(18)},       // DMA2D
    {HostRccAhb1, bit(24)},       // GTZC1
    {HostRccAhb1, bit(28)},       // BKPSRAM
    {HostRccAhb1, bit(29)},       // ICACHE1
    {HostRccAhb1, bit(30)},       // DCACHE1
    {HostRccAhb1, bit(31)},       // SRAM1
    {HostRccAhb2Part1, NoBits},   // AHB2_GRP1
    {HostRccAhb2Part1, bit(0)},   // GPIOA
    {HostRccAhb2Part1, bit(1)},   // GPIOB
    {HostRccAhb2Part1, bit(2)},   // GPIOC
    {HostRccAhb2Part1, bit(3)},   // GPIOD
    {HostRccAhb2Part1, bit(4)},   // GPIOE
    {HostRccAhb2Part1, bit(5)},   // GPIOF
    {HostRccAhb2Part1, bit(6)},   // GPIOG
    {HostRccAhb2Part1, bit(7)},   // GPIOH
    {HostRccAhb2Part1, bit(8)},   // GPIOI
    {HostRccAhb2Part1, bit(9)},   // GPIOJ
    {HostRccAhb2Part1, bit(10)},  // ADC12
    {HostRccAhb2Part1, bit(12)},  // DCMI_PSSI
    {HostRccAhb2Part1, bit(14)},  // OTG_HS
    {HostRccAhb2Part1, bit(14)},  // USBHS, the same bit
    {HostRccAhb2Part1, bit(15)},  // USBPHY
    {HostRccAhb2Part1, bit(18)},  // RNG
    {HostRccAhb2Part1, NoBits},   // PKA: not on this chip
    {HostRccAhb2Part1, bit(21)},  // OCTOSPIM
    {HostRccAhb2Part1, NoBits},   // OTFDEC1: not on this chip
    {HostRccAhb2Part1, bit(27)},  // SDMMC1
    {HostRccAhb2Part1, bit(28)},  // SDMMC2
    {HostRccAhb2Part1, bit(30)},  // SRAM2
    {HostRccAhb2Part1, bit(31)},  // SRAM3
    {HostRccAhb3, NoBits},        // AHB3_GRP1
    {HostRccAhb3, bit(0)},        // LPGPIO1
    {HostRccAhb3, bit(2)},        // PWR
    {HostRccAhb3, bit(5)},        // ADC4
    {HostRccAhb3, bit(6)},        // DAC1
    {HostRccAhb3, bit(9)},        // LPDMA1
    {HostRccAhb3, bit(10)},       // ADF1
    {HostRccAhb3, bit(12)},       // GTZC2
    {HostRccAhb3, bit(31)},       // SRAM4
    {HostRccAhb2Part2, NoBits},   // AHB2_GRP2
    {HostRccAhb2Part2, bit(0)},   // FSMC
    {HostRccAhb2Part2, bit(4)},   // OCTOSPI1
    {HostRccAhb2Part2, bit(8)},   // OCTOSPI2
    {HostRccAhb2Part2, bit(12)},  // HSPI1
    {HostRccAhb2Part2, bit(31)},  // SRAM5
    {HostRccApb1Part1, AllBits},  // APB1_GRP1
    {HostRccApb1Part1, bit(0)},   // TIM2
    {HostRccApb1Part1, bit(1)},   // TIM3
    {HostRccApb1Part1, bit(2)},   // TIM4
    {HostRccApb1Part1, bit(3)},   // TIM5
    {HostRccApb1Part1, bit(4)},   // TIM6
    {HostRccApb1Part1, bit(5)},   // TIM7
    {HostRccApb1Part1, bit(11)},  // WWDG
    {HostRccApb1Part1, bit(14)},  // SPI2
    {HostRccApb1Part1, bit(17)},  // USART2
    {HostRccApb1Part1, bit(18)},  // USART3
    {HostRccApb1Part1, bit(19)},  // UART4
    {HostRccApb1Part1, bit(20)},  // UART5
    {HostRccApb1Part1, bit(21)},  // I2C1
    {HostRccApb1Part1, bit(22)},  // I2C2
    {HostRccApb1Part1, bit(24)},  // CRS
    {HostRccApb1Part1, bit(25)},  // USART6
    {HostRccApb1Part2, AllBits},  // APB1_GRP2
    {HostRccApb1Part2, bit(1)},   // I2C4
    {HostRccApb1Part2, bit(5)},   // LPTIM2
    {HostRccApb1Part2, bit(9)},   // FDCAN1
    {HostRccApb1Part2, bit(23)},  // UCPD1
    {HostRccApb1Part2, bit(6)},   // I2C5
    {HostRccApb1Part2, bit(7)},   // I2C6
    {HostRccApb2, NoBits},        // APB2_GRP1
    {HostRccApb2, bit(11)},       // TIM1
    {HostRccApb2, bit(12)},       // SPI1
    {HostRccApb2, bit(13)},       // TIM8
    {HostRccApb2, bit(14)},       // USART1
    {HostRccApb2, bit(16)},       // TIM15
    {HostRccApb2, bit(17)},       // TIM16
    {HostRccApb2, bit(18)},       // TIM17
    {HostRccApb2, bit(21)},       // SAI1
    {HostRccApb2, bit(22)},       // SAI2
    {HostRccApb3, AllBits},       // APB3_GRP1
    {HostRccApb3, bit(1)},        // SYSCFG
    {HostRccApb3, bit(5)},        // SPI3
    {HostRccApb3, bit(6)},        // LPUART1
    {HostRccApb3, bit(7)},        // I2C3
    {HostRccApb3, bit(11)},       // LPTIM1
    {HostRccApb3, bit(12)},       // LPTIM3
    {HostRccApb3, bit(13)},       // LPTIM4
    {HostRccApb3, bit(14)},       // OPAMP
    {HostRccApb3, bit(15)},       // COMP
    {HostRccApb3, bit(20)},       // VREF
    {HostRccApb3, bit(21)},       // RTCAPB
}};
// clang-format on

constexpr HostRccRegister apb_registers[] = {HostRccApb1Part1, HostRccApb1Part2, HostRccApb2, HostRccApb3};

bool is_apb(HostRccRegister reg) {
    return reg >= HostRccApb1Part1;
}

const BusBits& bits_of(RovaHalBus bus) {
    rova_check(bus < RovaHalBusMAX);
    return bus_bits[bus];
}

// An APB peripheral in use: clock on and out of reset.
void check_apb_running(const BusBits& bits) {
    if(!is_apb(bits.reg)) return;
    rova_check((host_rcc_get_reset(bits.reg) & bits.mask) == 0);
    rova_check((host_rcc_get_enable(bits.reg) & bits.mask) == bits.mask);
}

} // namespace

void rova_hal_bus_init_early(void) {
    RovaHalCriticalSection critical;
    for(HostRccRegister reg : apb_registers) {
        host_rcc_set_reset(reg, AllBits);
        host_rcc_set_enable(reg, 0);
    }
}

void rova_hal_bus_deinit_early(void) {
    RovaHalCriticalSection critical;
    for(HostRccRegister reg : apb_registers) {
        host_rcc_set_enable(reg, AllBits);
        host_rcc_set_reset(reg, 0);
    }
}

void rova_hal_bus_enable(RovaHalBus bus) {
    const BusBits& bits = bits_of(bus);
    if(!bits.mask) return;
    RovaHalCriticalSection critical;
    if(is_apb(bits.reg)) {
        rova_check((host_rcc_get_enable(bits.reg) & bits.mask) == 0);
        rova_check((host_rcc_get_reset(bits.reg) & bits.mask) == bits.mask);
    }
    host_rcc_set_enable(bits.reg, host_rcc_get_enable(bits.reg) | bits.mask);
    // Read back, so the clock runs before the reset is let go.
    (void)host_rcc_get_enable(bits.reg);
    host_rcc_set_reset(bits.reg, host_rcc_get_reset(bits.reg) & ~bits.mask);
}

void rova_hal_bus_reset(RovaHalBus bus) {
    const BusBits& bits = bits_of(bus);
    if(!bits.mask) return;
    RovaHalCriticalSection critical;
    check_apb_running(bits);
    host_rcc_set_reset(bits.reg, host_rcc_get_reset(bits.reg) | bits.mask);
    host_rcc_set_reset(bits.reg, host_rcc_get_reset(bits.reg) & ~bits.mask);
}

void rova_hal_bus_disable(RovaHalBus bus) {
    const BusBits& bits = bits_of(bus);
    if(!bits.mask) return;
    RovaHalCriticalSection critical;
    check_apb_running(bits);
    host_rcc_set_reset(bits.reg, host_rcc_get_reset(bits.reg) | bits.mask);
    host_rcc_set_enable(bits.reg, host_rcc_get_enable(bits.reg) & ~bits.mask);
}

bool rova_hal_bus_is_enabled(RovaHalBus bus) {
    const BusBits& bits = bits_of(bus);
    if(!bits.mask) return false;
    return (host_rcc_get_enable(bits.reg) & bits.mask) == bits.mask;
}
