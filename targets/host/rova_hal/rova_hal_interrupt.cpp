// Interrupts: the handler table, dispatch with its time accounting, the
// vectors that are not dispatchers, the fault handlers and the exception
// names.
#include "rova_hal/rova_hal_interrupt.h"

#include "rova_hal_interrupt_internal.h"
#include "rova_hal_vectors_internal.h"

#include "cmsis/cmsis_host.h"
#include "freertos/port_host.h"
#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "rova/core/log.h"
#include "peripherals/host_interrupt.h"
#include "peripherals/host_rcc.h"
#include "peripherals/host_row_scan.h"
#include "rova_hal/rova_hal_cpu.h"
#include "rova_hal_os.h"
#include "rova_hal/rova_hal_power.h"

#include <array>
#include <atomic>

// Routes the simulated core's exceptions to their handlers and turns fault registers into readable
// text. The model calls rova_hal_vector_call through vector_table; it serves fixed exceptions
// itself, hands the EXTI lines to the GPIO code and sends other known lines through id_of_irq to
// dispatch. dispatch runs the handler stored by rova_hal_interrupt_set_isr_ex and adds its time to
// a shared counter. A handler must be stored before its line is enabled, since dispatch treats an
// empty slot as fatal. The memory, bus and usage fault paths describe, log and then crash.
#define TAG "RovaHalInterrupt"

namespace {

// Exception numbers and their names: the core's exceptions, then the
// device's interrupt lines (16 + IRQ). Lines the chip does not have stay
// unnamed.
constexpr std::array<const char*, HostExceptionCount> exception_names = [] {
    // Starts with null everywhere, so a number without a row below stays unnamed.
    std::array<const char*, HostExceptionCount> names{};
    struct Row {
        uint32_t number;
        const char* name;
    };
    constexpr Row core[] = {
        {2, "NMI"},         {3, "HardFault"}, {4, "MemMgmt"},   {5, "BusFault"}, {6, "UsageFault"},
        {7, "SecureFault"}, {11, "SVC"},      {12, "DebugMon"}, {14, "PendSV"},  {15, "SysTick"},
    };
    for(const Row& row : core)
        names[row.number] = row.name;
    // The position is the interrupt number, so gaps need their nullptr: dropping one would shift
    // every later name.
    constexpr const char* lines[132] = {
        "WWDG",
        "PVD_PVM",
        "RTC",
        "RTC_S",
        "TAMP",
        "RAMCFG",
        "FLASH",
        "FLASH_S", // 0
        "GTZC",
        "RCC",
        "RCC_S",
        "EXTI0",
        "EXTI1",
        "EXTI2",
        "EXTI3",
        "EXTI4", // 8
        "EXTI5",
        "EXTI6",
        "EXTI7",
        "EXTI8",
        "EXTI9",
        "EXTI10",
        "EXTI11",
        "EXTI12", // 16
        "EXTI13",
        "EXTI14",
        "EXTI15",
        "IWDG",
        nullptr,
        "GPDMA1_Channel0",
        "GPDMA1_Channel1", // 24
        "GPDMA1_Channel2",
        "GPDMA1_Channel3",
        "GPDMA1_Channel4",
        "GPDMA1_Channel5", // 31
        "GPDMA1_Channel6",
        "GPDMA1_Channel7",
        "ADC1_2",
        "DAC1",
        "FDCAN1_IT0",
        "FDCAN1_IT1", // 35
        "TIM1_BRK",
        "TIM1_UP",
        "TIM1_TRG_COM",
        "TIM1_CC",
        "TIM2",
        "TIM3",
        "TIM4",
        "TIM5", // 41
        "TIM6",
        "TIM7",
        "TIM8_BRK",
        "TIM8_UP",
        "TIM8_TRG_COM",
        "TIM8_CC",
        "I2C1_EV",
        "I2C1_ER", // 49
        "I2C2_EV",
        "I2C2_ER",
        "SPI1",
        "SPI2",
        "USART1",
        "USART2",
        "USART3",
        "UART4", // 57
        "UART5",
        "LPUART1",
        "LPTIM1",
        "LPTIM2",
        "TIM15",
        "TIM16",
        "TIM17",
        "COMP", // 65
        "OTG_HS",
        "CRS",
        "FMC",
        "OCTOSPI1",
        "PWR_S3WU",
        "SDMMC1",
        "SDMMC2",
        "GPDMA1_Channel8", // 73
        "GPDMA1_Channel9",
        "GPDMA1_Channel10",
        "GPDMA1_Channel11",
        "GPDMA1_Channel12", // 81
        "GPDMA1_Channel13",
        "GPDMA1_Channel14",
        "GPDMA1_Channel15",
        "I2C3_EV",
        "I2C3_ER",
        "SAI1", // 85
        "SAI2",
        "TSC",
        nullptr,
        "RNG",
        "FPU",
        "HASH",
        nullptr,
        "LPTIM3",
        "SPI3",
        "I2C4_ER", // 91
        "I2C4_EV",
        "MDF1_FLT0",
        "MDF1_FLT1",
        "MDF1_FLT2",
        "MDF1_FLT3",
        "UCPD1",
        "ICACHE",
        nullptr, // 101
        nullptr,
        "LPTIM4",
        "DCACHE1",
        "ADF1",
        "ADC4",
        "LPDMA1_Channel0",
        "LPDMA1_Channel1", // 109
        "LPDMA1_Channel2",
        "LPDMA1_Channel3",
        "DMA2D",
        "DCMI_PSSI",
        "OCTOSPI2",
        "MDF1_FLT4", // 116
        "MDF1_FLT5",
        "CORDIC",
        "FMAC",
        "LSECSSD",
        "USART6",
        "I2C5_ER",
        "I2C5_EV",
        "I2C6_ER", // 122
        "I2C6_EV",
        "HSPI1", // 130
    };
    for(uint32_t irq = 0; irq < 132; irq++)
        names[16 + irq] = lines[irq];
    return names;
}();

// Handler and context are stored and copied as one unit, so a handler is not run with another's
// context.
struct IsrPair {
    RovaHalInterruptISR handler;
    void* context;
};

// Written in critical sections, read by the dispatcher, which runs with
// every critical section excluded.
std::array<IsrPair, RovaHalInterruptIdMax> isr{};

// Relaxed order is enough because the sum does not guard other data. It wraps at 32 bits.
std::atomic<uint32_t> counter_time_in_isr_total{0};

// The handler id of each interrupt line, for the dispatching vectors.
constexpr std::array<int8_t, 132> id_of_irq = [] {
    // -1 marks a line without an id. Zero would not do, as 0 is itself an id and unmapped lines
    // would go to its handler.
    std::array<int8_t, 132> ids{};
    for(auto& id : ids)
        id = -1;
    for(int id = 0; id < RovaHalInterruptIdMax; id++) {
        int irq = host_interrupt_irq_of(RovaHalInterruptId(id));
        if(irq != HostIrqNone) ids[size_t(irq)] = int8_t(id);
    }
    return ids;
}();

// Levels run opposite to priorities: a larger priority value is subtracted from this one and gives
// a smaller, more urgent level.
constexpr uint8_t LevelOfPriorityNormal = 10;
constexpr uint8_t LevelLowest = 15;

// KamiSama is tested separately because it is accepted in addition to the range from Lowest to
// Highest.
bool priority_is_valid(RovaHalInterruptPriority priority) {
    return (priority >= RovaHalInterruptPriorityLowest && priority <= RovaHalInterruptPriorityHighest) ||
           priority == RovaHalInterruptPriorityKamiSama;
}

void dispatch(RovaHalInterruptId id) {
    uint32_t start = rova_hal_cpu_get_cycle_count();
    // Copied first, so the handler may remove or replace its own registration while it runs.
    const IsrPair pair = isr[id];
    rova_check(pair.handler);
    pair.handler(pair.context);
    // Unsigned subtraction stays right when the cycle counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 0x20. The span includes any handler that interrupts this one.
    counter_time_in_isr_total.fetch_add(rova_hal_cpu_get_cycle_count() - start, std::memory_order_relaxed);
}

// Configurable fault status bits.
constexpr uint32_t MmIaccviol = 1u << 0;
constexpr uint32_t MmDaccviol = 1u << 1;
constexpr uint32_t MmMunstkerr = 1u << 3;
constexpr uint32_t MmMstkerr = 1u << 4;
constexpr uint32_t MmMlsperr = 1u << 5;
// The fault address is meaningful only while this bit is set, so the description prints it only
// then.
constexpr uint32_t MmMmarvalid = 1u << 7;
// Memory, bus and usage bits share one 32-bit status word in separate ranges, so each describe
// function takes the whole word and tests its own bits.
constexpr uint32_t BusIbuserr = 1u << 8;
constexpr uint32_t BusPreciserr = 1u << 9;
constexpr uint32_t BusImpreciserr = 1u << 10;
constexpr uint32_t BusUnstkerr = 1u << 11;
constexpr uint32_t BusStkerr = 1u << 12;
constexpr uint32_t BusLsperr = 1u << 13;
constexpr uint32_t BusBfarvalid = 1u << 15;
constexpr uint32_t UsageUndefinstr = 1u << 16;
constexpr uint32_t UsageInvstate = 1u << 17;
constexpr uint32_t UsageInvpc = 1u << 18;
constexpr uint32_t UsageNocp = 1u << 19;
constexpr uint32_t UsageStkof = 1u << 20;
constexpr uint32_t UsageUnaligned = 1u << 24;
constexpr uint32_t UsageDivbyzero = 1u << 25;

// Several bits can be set at once. The tables run from the highest bit to the lowest, and that is
// the order of the printed lines.
struct FaultBit {
    uint32_t mask;
    const char* text;
};

constexpr FaultBit mem_fault_bits[] = {
    {MmMlsperr, " - lazy stacking for exception entry\r\n"}, {MmMstkerr, " - stacking for exception entry\r\n"},
    {MmMunstkerr, " - unstacking for exception return\r\n"}, {MmDaccviol, " - data access violation\r\n"},
    {MmIaccviol, " - instruction access violation\r\n"},
};

constexpr FaultBit bus_fault_bits[] = {
    {BusLsperr, " - lazy stacking for exception entry\r\n"},
    {BusStkerr, " - stacking for exception entry\r\n"},
    {BusUnstkerr, " - unstacking for exception return\r\n"},
    {BusImpreciserr, " - imprecise data access\r\n"},
    {BusPreciserr, " - precise data access\r\n"},
    {BusIbuserr, " - instruction\r\n"},
};

constexpr FaultBit usage_fault_bits[] = {
    {UsageDivbyzero, " - division by zero\r\n"},
    {UsageUnaligned, " - unaligned access\r\n"},
    {UsageStkof, " - stack overflow\r\n"},
    {UsageNocp, " - no coprocessor\r\n"},
    {UsageInvpc, " - invalid PC\r\n"},
    {UsageInvstate, " - invalid state\r\n"},
    {UsageUndefinstr, " - undefined instruction\r\n"},
};

// The null-pointer guard region of the MPU ends here.
constexpr uint32_t NullGuardEnd = 0x100000;

// N is deduced from the table, so adding a row needs no change here.
template <size_t N> void append_bits(uint32_t cfsr, const FaultBit (&bits)[N], RovaHalFaultText& text) {
    for(const FaultBit& bit : bits)
        if(cfsr & bit.mask) text.append(bit.text);
}

// Acts only on a clock failure flagged by the HSE security system; an NMI without that flag is
// ignored.
void nmi_handler() {
    if(!host_rcc_hse_css_flag()) return;
    host_rcc_clear_hse_css_flag();
    ROVA_LOG_E(TAG, "HSE CSS fired: resetting system");
    rova_hal_power_reset();
}

// Returns at once unless the LSE security system reports a failure. Detection is switched off
// first, then a dead oscillator leads to a reset, while a living one gets its detection back.
void tamper_handler() {
    if(!host_rcc_lse_css_failed()) return;
    host_rcc_set_lse_css(false);
    if(!host_rcc_lse_ready()) {
        ROVA_LOG_E(TAG, "LSE CSS fired: resetting system");
        rova_hal_power_reset();
    }
    ROVA_LOG_E(TAG, "LSE CSS fired: but LSE is alive");
    host_rcc_set_lse_css(true);
}

[[noreturn]] void mem_manage_handler() {
    HostFaultStatus status = host_core_get_fault_status();
    RovaHalFaultText text;
    rova_hal_interrupt_describe_mem_fault(status.cfsr, status.mmfar, text);
    rova_log_puts(text.c_str());
    rova_crash("MemManage");
}

[[noreturn]] void bus_fault_handler() {
    HostFaultStatus status = host_core_get_fault_status();
    RovaHalFaultText text;
    rova_hal_interrupt_describe_bus_fault(status.cfsr, status.bfar, text);
    rova_log_puts(text.c_str());
    rova_crash("BusFault");
}

[[noreturn]] void usage_fault_handler() {
    RovaHalFaultText text;
    rova_hal_interrupt_describe_usage_fault(host_core_get_fault_status().cfsr, text);
    rova_log_puts(text.c_str());
    rova_crash("UsageFault");
}

// An exception that nothing serves ends here: the loop never returns and sleeps between wake-ups.
[[noreturn]] void default_handler() {
    for(;;)
        __WFI();
}

} // namespace

void RovaHalFaultText::append(std::string_view text) {
    for(char c : text) {
        // Keeps the last byte free for the terminator. Text that does not fit is cut off, so a
        // long description loses its end.
        if(length_ + 1 >= buffer_.size()) return;
        buffer_[length_++] = c;
    }
    buffer_[length_] = 0;
}

void RovaHalFaultText::append_hex32(uint32_t value) {
    char digits[8];
    // Fills from the right, lowest four bits first, which keeps leading zeros: 0x2A becomes
    // "0000002A".
    for(int i = 7; i >= 0; i--) {
        digits[i] = "0123456789ABCDEF"[value & 0xf];
        value >>= 4;
    }
    // The array has no terminator, so the length has to be given.
    append(std::string_view(digits, 8));
}

// Addresses can be 64 bits wide. The upper half is printed only when it is not zero: 0x20 gives 8
// digits, 0x100000010 gives "0000000100000010".
void RovaHalFaultText::append_address(uint64_t address) {
    if(address >> 32) append_hex32(uint32_t(address >> 32));
    append_hex32(uint32_t(address));
}

void rova_hal_interrupt_describe_mem_fault(uint32_t cfsr, uint64_t address, RovaHalFaultText& text) {
    text.append("\r\n\033[0;31mMem fault:\r\n");
    append_bits(cfsr, mem_fault_bits, text);
    if(cfsr & MmMmarvalid) {
        text.append(" -- at 0x");
        text.append_address(address);
        text.append("\r\n");
        // The whole guard region counts as null, since a member access through a null pointer
        // lands a little above 0: 0xFFFFF is a null dereference, 0x100000 an MPU fault.
        text.append(address < NullGuardEnd ? " -- NULL pointer dereference" : " -- MPU fault, possibly stack overflow");
    }
    text.append("\033[0m\r\n");
}

void rova_hal_interrupt_describe_bus_fault(uint32_t cfsr, uint64_t address, RovaHalFaultText& text) {
    text.append("\r\n\033[0;31mBus fault:\r\n");
    append_bits(cfsr, bus_fault_bits, text);
    if(cfsr & BusBfarvalid) {
        text.append(" -- at 0x");
        text.append_address(address);
        text.append("\r\n");
        // Only address 0 itself is reported as null here, unlike the range used for memory faults.
        if(address == 0) text.append(" -- NULL pointer dereference");
    }
    text.append("\033[0m\r\n");
}

void rova_hal_interrupt_describe_usage_fault(uint32_t cfsr, RovaHalFaultText& text) {
    text.append("\r\n\033[0;31mUsage fault\r\n");
    append_bits(cfsr, usage_fault_bits, text);
    text.append("\033[0m");
}

// Exceptions with a fixed handler are matched first, then the EXTI range, then the registered
// handlers. Anything left ends in default_handler.
void rova_hal_vector_call(uint32_t exception_number) {
    switch(exception_number) {
    case HostExceptionNmi:
        nmi_handler();
        return;
    case HostExceptionHardFault:
        rova_crash("HardFault");
    case HostExceptionMemManage:
        // Does not return, so there is no fall-through into the next case; the same holds for the
        // other fault handlers.
        mem_manage_handler();
    case HostExceptionBusFault:
        bus_fault_handler();
    case HostExceptionUsageFault:
        usage_fault_handler();
    case HostExceptionDebugMon:
        return;
    case HostExceptionSysTick:
        rova_hal_os_tick();
        return;
    case 16 + HostIrqTamp:
        tamper_handler();
        return;
    case 16 + HostIrqFpu:
        rova_crash("FpuFault");
    case 16 + HostIrqTim5:
        rova_hal_tim5_isr();
        return;
    default:
        break;
    }
    if(exception_number >= 16 + HostIrqExti0 && exception_number < 16 + HostIrqExti0 + 16) {
        // Takes off both offsets to get the pin number: 16 + HostIrqExti0 + 5 gives 5.
        rova_hal_gpio_exti_isr(uint8_t(exception_number - 16 - HostIrqExti0));
        return;
    }
    // Bounds the index before id_of_irq is read, and keeps core exceptions below 16 from wrapping
    // around in the subtraction.
    if(exception_number >= 16 && exception_number < HostExceptionCount) {
        int8_t id = id_of_irq[exception_number - 16];
        if(id >= 0) {
            dispatch(RovaHalInterruptId(id));
            return;
        }
    }
    default_handler();
}

namespace {

// The table is the interrupt model's from the start, as the device's vector
// table is in place at reset: a line raised before "Init" finds it.
constexpr HostVectorTable vector_table = {rova_hal_vector_call, vPortHostEnterInterrupt, vPortHostExitInterrupt};

// The variable exists only for its initializer, which installs the table during static
// initialization.
[[maybe_unused]] const bool vector_table_installed = [] {
    host_interrupt_set_vector_table(&vector_table);
    return true;
}();

} // namespace

void rova_hal_interrupt_init(void) {
    // Level 0 is the most urgent, so a failing LSE clock is handled ahead of ordinary interrupts.
    host_nvic_set_level(16 + HostIrqTamp, 0);
    host_nvic_enable(HostIrqTamp);
    // Context switches run at the lowest level, after other handlers have finished. PendSV is a
    // core exception and gets only a level, no enable.
    host_nvic_set_level(HostExceptionPendSv, LevelLowest);
    host_nvic_set_level(16 + HostIrqFpu, LevelLowest);
    host_nvic_enable(HostIrqFpu);
    // Floating-point exceptions never raise the FPU interrupt.
    host_core_set_fpu_exception_sources(0);
    host_core_enable_configurable_faults();
    ROVA_LOG_I(TAG, "Init OK");
}

// A handler registers the id and enables its line; null disables and removes it. The priority is
// checked in both cases, so a removal has to pass a valid one too.
void rova_hal_interrupt_set_isr_ex(RovaHalInterruptId index, RovaHalInterruptPriority priority,
                                   RovaHalInterruptISR handler, void* context) {
    rova_check(index < RovaHalInterruptIdMax);
    rova_check(priority_is_valid(priority));
    int irq = host_interrupt_irq_of(index);
    // The GPU2D ids have no line on this chip.
    rova_check(irq != HostIrqNone);
    __RovaCriticalInfo critical = __rova_critical_enter();
    if(handler) {
        // An occupied slot is not overwritten: the old handler must first be removed with a null
        // handler.
        rova_check(isr[index].handler == nullptr);
        isr[index] = IsrPair{handler, context};
        // The barrier completes the store of the pair before the line can fire.
        __DSB();
        // Drops a request left from earlier, so the new handler does not start with an old event.
        host_nvic_clear_pending(uint32_t(irq));
        // For example, a priority of 2 gives level 10 - 2 = 8.
        host_nvic_set_level(16 + uint32_t(irq), uint8_t(LevelOfPriorityNormal - priority));
        host_nvic_enable(uint32_t(irq));
    } else {
        // The line goes quiet before its slot is emptied; the other way round, an interrupt in
        // between would find no handler and crash in dispatch.
        host_nvic_disable(uint32_t(irq));
        host_nvic_clear_pending(uint32_t(irq));
        __DSB();
        isr[index] = IsrPair{nullptr, context};
    }
    __rova_critical_exit(critical);
}

// The level is fixed at registration: a handler set before the kernel runs keeps the KamiSama
// priority after the kernel starts.
void rova_hal_interrupt_set_isr(RovaHalInterruptId index, RovaHalInterruptISR handler, void* context) {
    RovaHalInterruptPriority priority =
        rova_kernel_is_running() ? RovaHalInterruptPriorityNormal : RovaHalInterruptPriorityKamiSama;
    rova_hal_interrupt_set_isr_ex(index, priority, handler, context);
}

// Returns CPU cycles, not a time unit. Because the sum wraps, compare two readings by unsigned
// difference.
uint32_t rova_hal_interrupt_get_time_in_isr_total(void) {
    return counter_time_in_isr_total.load(std::memory_order_relaxed);
}

const char* rova_hal_interrupt_get_name(uint8_t exception_number) {
    // Null has two meanings for the caller: a number past the table, or a line that has no name.
    if(exception_number < exception_names.size()) return exception_names[exception_number];
    return nullptr;
}
