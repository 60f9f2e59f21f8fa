// Serial ports: the HAL's view of the USARTs, over the host's byte pipes.
#include "rova_hal/rova_hal_serial.h"

#include "rova/core/base.h"
#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "peripherals/host_clock.h"
#include "peripherals/host_dma.h"
#include "peripherals/host_serial.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_cpu.h"
#include "rova_hal_critical_internal.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_interrupt.h"
#include "rova_hal/rova_hal_resources.h"

#include <array>
#include <memory>

namespace {

// Ties each serial port to its bus, pins, interrupt and DMA requests, and carries settings and
// data between callers and the host's byte pipes. An initialised port has a record in serial_ports
// that port_of looks up, so rova_hal_serial_init must come before the calls that work on a port,
// and rova_hal_serial_deinit ends them. Received bytes are polled, or announced to the receive
// callback by serial_isr and serial_dma_isr; these handlers share the record with the threads, so
// callbacks are replaced inside critical sections. Table rows are picked by handle id and must
// stay in the order of RovaHalSerialId.
struct PortResources {
    RovaHalBus bus;
    GpioAltFn alt_fn;
    // Null for a pin the port does not have: direction changes pass over it, flow control needs
    // both rts and cts, and rova_hal_serial_get_pin_state answers false for it.
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts;
    const GpioPin* cts;
    RovaHalInterruptId interrupt_id;
    uint32_t dma_request_tx;
    uint32_t dma_request_rx;
};

// clang-format off
constexpr std::array<PortResources, RovaHalSerialIdMax> port_resources = {{
    {RovaHalBusUSART1, GpioAltFn7Usart, &gpio_usart1_tx,    &gpio_usart1_rx,    &gpio_usart1_rts, &gpio_usart1_cts, RovaHalInterruptIdUsart1, 25,  24},
    {RovaHalBusUSART2, GpioAltFn7Usart, &gpio_usart2_tx,    &gpio_usart2_rx,    nullptr,          nullptr,          RovaHalInterruptIdUsart2, 27,  26},
    {RovaHalBusUSART3, GpioAltFn7Usart, nullptr,            nullptr,            nullptr,          nullptr,          RovaHalInterruptIdUsart3, 29,  28},
    {RovaHalBusUART4,  GpioAltFn8Uart,  nullptr,            nullptr,            nullptr,          nullptr,          RovaHalInterruptIdUart4,  31,  30},
    {RovaHalBusUART5,  GpioAltFn8Uart,  nullptr,            nullptr,            nullptr,          nullptr,          RovaHalInterruptIdUart5,  33,  32},
    {RovaHalBusUSART6, GpioAltFn7Usart, &gpio_log_usart_tx, &gpio_log_usart_rx, nullptr,          nullptr,          RovaHalInterruptIdUsart6, 122, 121},
}};
// clang-format on

constexpr uint32_t BaudMin = 10;
// Both limits are accepted themselves. At 160 MHz the lower one still fits a 16-bit divider:
// 160000000 / 256 / 10 is 62500.
constexpr uint32_t BaudMax = 20000000;
// Oversampling by 8 starts above this rate; exactly 10000000 still uses 16.
constexpr uint32_t Oversampling8Above = 10000000;
// Marks a channel that is not allocated. It is no index into host_dma_channels, so a stored
// channel must be known to differ from it before use.
constexpr uint32_t NoDmaChannel = UINT32_MAX;

// baud_of needs all three fields to get back to a rate, so they are replaced together.
struct Divider {
    uint32_t prescaler;
    bool oversampling8;
    // With oversampling by 16 the plain quotient. By 8, bits 0..2 hold the divider's low nibble
    // shifted right by one and bit 3 stays 0.
    uint32_t brr;
};

// State of a port between init and deinit. The interrupt handlers find it through the handle they
// get as context, so it must outlive the interrupts that use it.
struct SerialPort {
    RovaHalSerialHandle* handle;
    RovaHalSerialRxCallback rx_callback = nullptr;
    void* rx_callback_context = nullptr;
    RovaHalSerialTxCallback tx_callback = nullptr;
    void* tx_callback_context = nullptr;
    uint32_t dma_rx_channel = NoDmaChannel;
    uint32_t dma_tx_channel = NoDmaChannel;
    bool enabled = false;
    // True while serial_isr is installed; deinit reads it to know whether the handler has to be
    // removed.
    bool async_rx = false;
    RovaHalSerialDirection direction = RovaHalSerialDirectionNone;
    Divider divider{};
    RovaHalSerialConfigDataBits data_bits = RovaHalSerialConfigDataBits8;
    RovaHalSerialConfigParity parity = RovaHalSerialConfigParityNone;
    RovaHalSerialConfigStopBits stop_bits = RovaHalSerialConfigStopBits_1;
    RovaHalSerialHwFlowControl flow = RovaHalSerialHwFlowControlNone;
};

// One record per initialised port, owned by the port's user.
std::array<std::unique_ptr<SerialPort>, RovaHalSerialIdMax> serial_ports;

// The gate for work on a port: a null handle, an id out of range, or a port not initialised or
// already given back fails a check here.
SerialPort& port_of(RovaHalSerialHandle* handle) {
    rova_check(handle);
    rova_check(handle->id < RovaHalSerialIdMax);
    SerialPort* port = serial_ports[handle->id].get();
    rova_check(port);
    return *port;
}

uint8_t index_of(const SerialPort& port) {
    return uint8_t(port.handle->id);
}

const PortResources& resources_of(const SerialPort& port) {
    return port_resources[port.handle->id];
}

// 160 cycles per microsecond make 160000000 Hz. The value is read anew on each call, so a stored
// divider stands for another rate once the core clock changes.
uint32_t kernel_clock_hz() {
    return rova_hal_cpu_get_cycles_per_us() * 1000000u;
}

// Takes how many times the undivided divider overflows its field and picks the first listed
// prescaler above that number, so that the divided value fits. A quotient of 5 gives 6, 12 gives
// 16 and 244 gives 256.
uint32_t prescaler_for(uint32_t quotient) {
    if(quotient == 0) return 1;
    if(quotient < 2) return 2;
    if(quotient < 4) return 4;
    if(quotient < 6) return 6;
    if(quotient < 8) return 8;
    if(quotient < 10) return 10;
    if(quotient < 12) return 12;
    if(quotient < 16) return 16;
    if(quotient < 32) return 32;
    if(quotient < 64) return 64;
    if(quotient <= 127) return 128;
    return 256;
}

// Chooses oversampling first, since it decides how large the divider gets. At 160 MHz and 230400
// baud, 160000000 / 230400 is 694, the shift leaves 0, the prescaler is 1 and brr is 694.
Divider divider_for(uint32_t clock, uint32_t baud) {
    bool oversampling8 = baud > Oversampling8Above;
    // With oversampling by 8 the divider is computed from twice the clock, so it reaches 65536 at
    // half the ratio; hence 15 instead of 16.
    uint32_t prescaler = prescaler_for((clock / baud) >> (oversampling8 ? 15 : 16));
    uint32_t kernel = clock / prescaler;
    uint32_t brr;
    if(oversampling8) {
        // Adding half the baud rate rounds to the nearest divider instead of down.
        uint32_t div = (2 * kernel + baud / 2) / baud;
        // Bit 0 of the divider is lost in the shift. At 160 MHz, 12000000 baud gives 27 (0x1b),
        // which is stored as 0x15 and read back by baud_of as 0x1a, or 26.
        brr = (div & 0xfff0u) | ((div & 0xfu) >> 1);
    } else {
        brr = (kernel + baud / 2) / baud;
    }
    return Divider{prescaler, oversampling8, brr};
}

// Inverse of divider_for, giving the rate the divider really produces: 694 at 160 MHz gives
// 230547, not the 230400 asked for. A zero divider, as in a fresh record, gives 0 instead of a
// division by zero.
uint32_t baud_of(uint32_t clock, const Divider& d) {
    uint32_t kernel = clock / d.prescaler;
    if(d.oversampling8) {
        uint32_t div = (d.brr & 0xfff0u) | ((d.brr & 0x7u) << 1);
        return div ? 2 * kernel / div : 0;
    }
    return d.brr ? kernel / d.brr : 0;
}

// Changes the record and the host's port together; the record is what set_config and
// set_hw_flow_control consult, so neither may be changed alone.
void set_enabled(SerialPort& port, bool enabled) {
    port.enabled = enabled;
    host_usart_set_enabled(index_of(port), enabled);
}

void pin_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    if(pin) rova_hal_gpio_init_ex(pin, mode, pull, speed, alt_fn);
}

uint64_t deadline_of(uint32_t timeout_ms) {
    if(timeout_ms == RovaWaitForever) return HostSerialForever;
    // Widened before the multiplication, because 32 bits of nanoseconds overflow from 4295 ms on.
    return host_clock_monotonic_ns() + uint64_t(timeout_ms) * 1000000u;
}

// Gathers waiting data and errors into one event mask, so a single callback may report both. The
// byte is left in the FIFO for the callback to fetch with rova_hal_serial_rx.
void serial_isr(void* context) {
    auto* handle = static_cast<RovaHalSerialHandle*>(context);
    SerialPort& port = port_of(handle);
    uint32_t events = host_usart_rx_available(index_of(port)) ? RovaHalSerialRxEventData : 0;
    events |= host_usart_take_errors(index_of(port));
    if(port.rx_callback) port.rx_callback(handle, RovaHalSerialRxEvent(events), port.rx_callback_context);
}

// The channel stops and drops its flag; its programming stays.
void dma_channel_stop(uint32_t channel) {
    HostDmaChannel& ch = host_dma_channels[channel];
    ch.enabled = false;
    ch.transfer_complete = false;
}

// Installed for both channels of a port with the same context, so it cannot tell which one raised
// it and looks at both.
void serial_dma_isr(void* context) {
    auto* handle = static_cast<RovaHalSerialHandle*>(context);
    SerialPort& port = port_of(handle);
    if(host_dma_channels[port.dma_rx_channel].transfer_complete) {
        // Stopped before the callback runs, so that the callback may start the next reception;
        // stopping afterwards would cancel it.
        dma_channel_stop(port.dma_rx_channel);
        if(port.rx_callback) port.rx_callback(handle, RovaHalSerialRxEventData, port.rx_callback_context);
    }
    // Transmissions queue behind each other, so one interrupt may stand for
    // several that finished (and the flag of one finished while the next
    // was programmed may be gone): the count says how many.
    HostDmaChannel& tx = host_dma_channels[port.dma_tx_channel];
    tx.transfer_complete = false;
    for(uint32_t done = host_usart_dma_tx_take_completed(index_of(port)); done > 0; done--)
        if(port.tx_callback) port.tx_callback(handle, RovaHalSerialTxEventComplete, port.tx_callback_context);
}

// Running out of channels fails the check, so callers get a usable index. The handler is installed
// here, before a transfer is programmed on the channel.
uint32_t allocate_dma_channel(uint32_t request, RovaHalSerialHandle* handle) {
    uint32_t channel;
    rova_check(rova_hal_dma_allocate_gpdma_channel(&channel));
    HostDmaChannel& ch = host_dma_channels[channel];
    ch.request = request;
    ch.complete_interrupt = true;
    rova_hal_interrupt_set_isr(rova_hal_dma_get_gpdma_interrupt_id(channel), serial_dma_isr, handle);
    return channel;
}

// Takes the port's field by reference and marks it free, so deinit can call it for a port that
// never used DMA.
void free_dma_channel(uint32_t& channel) {
    if(channel == NoDmaChannel) return;
    rova_hal_dma_free_gpdma_channel(channel);
    channel = NoDmaChannel;
}

} // namespace

// Fails on a port that is already initialised, so two users cannot share one record. The record
// and its handle come first because every setter below looks them up.
void rova_hal_serial_init(RovaHalSerialHandle* handle, uint32_t baud_rate) {
    rova_check(handle);
    rova_check(handle->id < RovaHalSerialIdMax);
    rova_check(!serial_ports[handle->id]);
    serial_ports[handle->id] = std::make_unique<SerialPort>();
    SerialPort& port = *serial_ports[handle->id];
    port.handle = handle;
    rova_hal_bus_enable(resources_of(port).bus);
    rova_hal_serial_set_transfer_direction(handle, RovaHalSerialDirectionTxRx);
    rova_hal_serial_set_config(handle, RovaHalSerialConfigDataBits8, RovaHalSerialConfigParityNone,
                               RovaHalSerialConfigStopBits_1);
    rova_hal_serial_set_baud_rate(handle, baud_rate);
    rova_hal_serial_set_hw_flow_control(handle, RovaHalSerialHwFlowControlNone);
    // Enabled only after direction, framing, rate and flow control are set; until then the setters
    // see a disabled port and do not suspend or resume it.
    set_enabled(port, true);
    rova_hal_serial_clear(handle, RovaHalSerialDirectionTxRx);
}

void rova_hal_serial_deinit(RovaHalSerialHandle* handle) {
    SerialPort& port = port_of(handle);
    // A port given back must not leave handlers or channels behind: the next
    // user installs its own.
    if(port.async_rx) rova_hal_serial_async_rx_stop(handle);
    // Reception ends before its channel goes back, or the host could still complete a block on a
    // channel someone else has allocated.
    host_usart_dma_rx_stop(index_of(port));
    free_dma_channel(port.dma_rx_channel);
    free_dma_channel(port.dma_tx_channel);
    set_enabled(port, false);
    rova_hal_serial_set_transfer_direction(handle, RovaHalSerialDirectionNone);
    host_usart_set_flow_control(index_of(port), false, false);
    host_usart_flush_rx(index_of(port));
    const PortResources& res = resources_of(port);
    rova_hal_bus_reset(res.bus);
    rova_hal_bus_disable(res.bus);
    // Last, because the calls above still go through port_of. From here on the handle fails its
    // checks until the next init.
    serial_ports[handle->id].reset();
}

// Gives the pins in use their alternate function and parks the others as analog inputs;
// RovaHalSerialDirectionNone parks both, which deinit uses.
void rova_hal_serial_set_transfer_direction(RovaHalSerialHandle* handle, RovaHalSerialDirection direction) {
    SerialPort& port = port_of(handle);
    const PortResources& res = resources_of(port);
    bool tx = direction == RovaHalSerialDirectionTx || direction == RovaHalSerialDirectionTxRx;
    bool rx = direction == RovaHalSerialDirectionRx || direction == RovaHalSerialDirectionTxRx;
    if(direction > RovaHalSerialDirectionTxRx) rova_crash("Serial: Invalid transfer direction");
    if(tx)
        pin_init(res.tx, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, res.alt_fn);
    else
        pin_init(res.tx, GpioModeAnalog, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
    // A serial line idles high, so the pull-up keeps an unconnected receive pin from reading as a
    // start bit.
    if(rx)
        pin_init(res.rx, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedHigh, res.alt_fn);
    else
        pin_init(res.rx, GpioModeAnalog, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
    port.direction = direction;
    host_usart_set_directions(index_of(port), tx, rx);
}

// An enabled port is suspended for the change and resumed after it, while a suspended one stays
// suspended.
void rova_hal_serial_set_config(RovaHalSerialHandle* handle, RovaHalSerialConfigDataBits data_bits,
                                RovaHalSerialConfigParity parity, RovaHalSerialConfigStopBits stop_bits) {
    SerialPort& port = port_of(handle);
    rova_check(data_bits <= RovaHalSerialConfigDataBits9);
    rova_check(parity <= RovaHalSerialConfigParityOdd);
    rova_check(stop_bits <= RovaHalSerialConfigStopBits_2);
    bool was_enabled = port.enabled;
    if(was_enabled) rova_hal_serial_suspend(handle);
    port.data_bits = data_bits;
    port.parity = parity;
    port.stop_bits = stop_bits;
    if(was_enabled) rova_hal_serial_resume(handle);
}

// Tests the range alone and needs no record, so it may be asked before the port is initialised.
bool rova_hal_serial_is_baud_rate_supported(RovaHalSerialHandle* handle, uint32_t baud_rate) {
    rova_check(handle);
    return baud_rate >= BaudMin && baud_rate <= BaudMax;
}

void rova_hal_serial_set_baud_rate(RovaHalSerialHandle* handle, uint32_t baud_rate) {
    SerialPort& port = port_of(handle);
    rova_check(rova_hal_serial_is_baud_rate_supported(handle, baud_rate));
    port.divider = divider_for(kernel_clock_hz(), baud_rate);
    // The host is given the rate the stored divider reaches, not the one requested, so the divider
    // must be stored first.
    host_usart_set_baud(index_of(port), rova_hal_serial_get_baud_rate(handle));
}

uint32_t rova_hal_serial_get_baud_rate(RovaHalSerialHandle* handle) {
    return baud_of(kernel_clock_hz(), port_of(handle).divider);
}

// Polls once per tick for the rate of a frame sent by the peer and adopts it. The frame is looked
// for before the time-out is tested, so a time-out of 0 still makes one attempt. On false the old
// rate stays.
bool rova_hal_serial_set_auto_baud_rate(RovaHalSerialHandle* handle, RovaHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms) {
    SerialPort& port = port_of(handle);
    rova_check(mode <= RovaHalSerialAutoBaudRateMode0x55Frame);
    uint32_t start = rova_get_tick();
    for(;;) {
        uint32_t baud = host_usart_peer_frame_baud(index_of(port));
        if(baud) {
            // The detection error of a rate the divider cannot reach.
            if(baud < BaudMin || baud > BaudMax) return false;
            rova_hal_serial_set_baud_rate(handle, baud);
            return true;
        }
        // The unsigned difference stays right when the tick counter wraps: from 0xfffffff0 to 0x10
        // is 32 ticks.
        if(rova_get_tick() - start >= timeout_ms) return false;
        rova_delay_tick(1);
    }
}

void rova_hal_serial_set_hw_flow_control(RovaHalSerialHandle* handle, RovaHalSerialHwFlowControl flow) {
    SerialPort& port = port_of(handle);
    const PortResources& res = resources_of(port);
    rova_check(flow <= RovaHalSerialHwFlowControlRtsCts);
    // A port lacking either pin ignores the request without an error and keeps its recorded flow;
    // in the table only USART1 has both.
    if(!res.rts || !res.cts) return;
    bool was_enabled = port.enabled;
    if(was_enabled) rova_hal_serial_suspend(handle);
    bool rts = flow == RovaHalSerialHwFlowControlRts || flow == RovaHalSerialHwFlowControlRtsCts;
    bool cts = flow == RovaHalSerialHwFlowControlCts || flow == RovaHalSerialHwFlowControlRtsCts;
    if(rts)
        rova_hal_gpio_init_ex(res.rts, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, res.alt_fn);
    else
        rova_hal_gpio_init_simple(res.rts, GpioModeAnalog);
    if(flow == RovaHalSerialHwFlowControlRtsCts)
        rova_hal_gpio_init_ex(res.cts, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedLow, res.alt_fn);
    else if(flow == RovaHalSerialHwFlowControlCts)
        rova_hal_gpio_init(res.cts, GpioModeInput, GpioPullUp, GpioSpeedLow);
    else
        rova_hal_gpio_init_simple(res.cts, GpioModeAnalog);
    port.flow = flow;
    host_usart_set_flow_control(index_of(port), rts, cts);
    if(was_enabled) rova_hal_serial_resume(handle);
}

void rova_hal_serial_suspend(RovaHalSerialHandle* handle) {
    set_enabled(port_of(handle), false);
}

void rova_hal_serial_resume(RovaHalSerialHandle* handle) {
    set_enabled(port_of(handle), true);
}

bool rova_hal_serial_is_enabled(RovaHalSerialHandle* handle) {
    return port_of(handle).enabled;
}

// Blocks until the deadline at most, and the returned count is the host's. A size of 0 fails the
// check, so callers with possibly empty data must test it first.
size_t rova_hal_serial_tx(RovaHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    SerialPort& port = port_of(handle);
    rova_check(buffer);
    rova_check(size > 0);
    return host_usart_transmit(index_of(port), buffer, size, deadline_of(timeout_ms));
}

bool rova_hal_serial_tx_wait_complete(RovaHalSerialHandle* handle, uint32_t timeout_ms) {
    return host_usart_wait_tx_complete(index_of(port_of(handle)), deadline_of(timeout_ms));
}

bool rova_hal_serial_rx_available(RovaHalSerialHandle* handle) {
    return host_usart_rx_available(index_of(port_of(handle)));
}

// Does not test for data itself; ask rova_hal_serial_rx_available first.
uint8_t rova_hal_serial_rx(RovaHalSerialHandle* handle) {
    return host_usart_rx_read(index_of(port_of(handle)));
}

void rova_hal_serial_async_rx_start(RovaHalSerialHandle* handle, bool report_errors) {
    SerialPort& port = port_of(handle);
    RovaHalCriticalSection critical;
    // The handler goes in before the interrupts are switched on, and rova_hal_serial_async_rx_stop
    // undoes the two in reverse, so no interrupt finds the port without a handler.
    rova_hal_interrupt_set_isr(resources_of(port).interrupt_id, serial_isr, handle);
    host_usart_set_interrupts(index_of(port), true, report_errors);
    port.async_rx = true;
}

void rova_hal_serial_async_rx_stop(RovaHalSerialHandle* handle) {
    SerialPort& port = port_of(handle);
    RovaHalCriticalSection critical;
    host_usart_set_interrupts(index_of(port), false, false);
    rova_hal_interrupt_set_isr(resources_of(port).interrupt_id, nullptr, nullptr);
    port.async_rx = false;
}

void rova_hal_serial_set_rx_callback(RovaHalSerialHandle* handle, RovaHalSerialRxCallback callback, void* context) {
    SerialPort& port = port_of(handle);
    // Callback and context change as a pair; otherwise an interrupt in between could call the new
    // function with the old context. A null callback turns reporting off.
    RovaHalCriticalSection critical;
    port.rx_callback = callback;
    port.rx_callback_context = context;
}

void rova_hal_serial_set_tx_callback(RovaHalSerialHandle* handle, RovaHalSerialTxCallback callback, void* context) {
    SerialPort& port = port_of(handle);
    RovaHalCriticalSection critical;
    port.tx_callback = callback;
    port.tx_callback_context = context;
}

// Must precede the DMA transfers, once per init. The transmit channel stands for both in the
// check, as the two are allocated and freed together.
void rova_hal_serial_dma_init(RovaHalSerialHandle* handle) {
    SerialPort& port = port_of(handle);
    const PortResources& res = resources_of(port);
    rova_check(port.dma_tx_channel == NoDmaChannel);
    port.dma_tx_channel = allocate_dma_channel(res.dma_request_tx, handle);
    port.dma_rx_channel = allocate_dma_channel(res.dma_request_rx, handle);
    host_usart_dma_prepare(index_of(port));
}

// Takes 1 to 65535 bytes. The transmission may complete within this call, so the transmit callback
// should be set beforehand.
void rova_hal_serial_dma_tx(RovaHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    SerialPort& port = port_of(handle);
    rova_check(port.dma_tx_channel != NoDmaChannel);
    rova_check(buffer && size > 0 && size <= UINT16_MAX);
    {
        RovaHalCriticalSection critical;
        HostDmaChannel& ch = host_dma_channels[port.dma_tx_channel];
        ch.block_size = uint32_t(size);
        ch.enabled = true;
        // Appended to the channel's list when a transmission is running.
        rova_check(host_usart_dma_tx(index_of(port), port.dma_tx_channel, buffer, size));
    }
    // A transmission the line took at once completes now, outside the
    // critical section.
    host_usart_dma_tx_settle(index_of(port));
}

// Replaces a reception still running: the old one is stopped and its completion flag dropped, so
// it cannot be taken for the end of the new block.
void rova_hal_serial_dma_rx_start(RovaHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    SerialPort& port = port_of(handle);
    rova_check(port.dma_rx_channel != NoDmaChannel);
    rova_check(buffer);
    rova_check(size > 0 && size <= UINT16_MAX);
    uint32_t channel = port.dma_rx_channel;
    {
        RovaHalCriticalSection critical;
        host_usart_dma_rx_stop(index_of(port));
        dma_channel_stop(channel);
        HostDmaChannel& ch = host_dma_channels[channel];
        ch.block_size = uint32_t(size);
        ch.enabled = true;
    }
    // Bytes already in the FIFO may complete the block at once; its
    // interrupt must then find the critical section over.
    host_usart_dma_rx(index_of(port), channel, buffer, size);
}

// Output is waited for, without a time-out, and not discarded; received bytes are dropped.
void rova_hal_serial_clear(RovaHalSerialHandle* handle, RovaHalSerialDirection direction) {
    SerialPort& port = port_of(handle);
    if(direction == RovaHalSerialDirectionTx || direction == RovaHalSerialDirectionTxRx)
        host_usart_wait_tx_complete(index_of(port), HostSerialForever);
    if(direction == RovaHalSerialDirectionRx || direction == RovaHalSerialDirectionTxRx)
        host_usart_flush_rx(index_of(port));
}

bool rova_hal_serial_get_pin_state(RovaHalSerialHandle* handle, RovaHalSerialPin pin) {
    SerialPort& port = port_of(handle);
    rova_check(pin <= RovaHalSerialPinCts);
    const PortResources& res = resources_of(port);
    // Indexed by RovaHalSerialPin, so the order here must match that enum, with Cts last as the
    // check above assumes.
    const GpioPin* pins[] = {res.tx, res.rx, res.rts, res.cts};
    if(!pins[pin]) return false;
    return host_usart_pin_level(index_of(port), uint8_t(pin));
}
