// The I2C1 bus layer against the peripheral model: holding the bus, how
// transfers are cut into chunks, and what a silent device does to a call.
#include "chips/testing/i2c_test_support.h"

#include "peripherals/host_clock.h"
#include "peripherals/host_gpio.h"
#include "chips/i2c_register_chip.h"

#include <array>
#include <numeric>
#include <vector>

namespace {

using namespace host_i2c;

// A memory chip at 0xA0 whose reads count up, to see every byte arrive.
class CountingChip : public HostI2cDevice {
  public:
    // Every start is accepted and its direction kept in order (true for a read), so a test can
    // compare the whole sequence of starts on the wire.
    bool i2c_start(bool read) override {
        starts.push_back(read);
        return true;
    }
    bool i2c_write(uint8_t byte) override {
        written.push_back(byte);
        return true;
    }
    uint8_t i2c_read() override {
        // The counter is 8 bits wide and wraps: after 255 the next byte read is 0 again.
        return next++;
    }
    void i2c_stop() override {
        ++stops;
    }

    std::vector<bool> starts;
    std::vector<uint8_t> written;
    uint8_t next = 0;
    int stops = 0;
};

class I2cBus : public I2cBusTest {
  protected:
    void SetUp() override {
        I2cBusTest::SetUp();
        // host_i2c1 keeps a bare pointer to a member of this fixture, so TearDown replaces it with
        // null before chip_ is destroyed.
        host_i2c1.attach(0xA0, &chip_);
    }
    void TearDown() override {
        host_i2c1.attach(0xA0, nullptr);
        I2cBusTest::TearDown();
    }
    // googletest builds a new fixture for each test, so the recorded bytes, the stop count and the
    // read counter start empty or at zero.
    CountingChip chip_;
};

uint32_t nbytes(uint32_t cr2) {
    return (cr2 & CR2_NBYTES_MASK) >> CR2_NBYTES_SHIFT;
}

TEST_F(I2cBus, LongReadIsCutInto255BytesWithReloadAnd45WithAutoend) {
    std::vector<uint8_t> data(300);
    rova_hal_i2c_acquire(&rova_hal_i2c_handle_1);
    // Cleared once the bus is held, so the history covers the transfer alone and its size equals
    // the number of chunks.
    host_i2c1.clear_cr2_history();
    EXPECT_TRUE(rova_hal_i2c_rx_ext(&rova_hal_i2c_handle_1, 0xA0, false, data.data(), data.size(), RovaHalI2cBeginStart,
                                    RovaHalI2cEndStop, 50));
    rova_hal_i2c_release(&rova_hal_i2c_handle_1);

    const std::vector<uint32_t> history = host_i2c1.cr2_history();
    ASSERT_EQ(history.size(), 2u);
    // NBYTES is an 8-bit field, so 300 bytes go as 255 + 45. RELOAD keeps the transfer open after
    // the first chunk; the second therefore carries no START, and AUTOEND makes the stop after its
    // last byte.
    EXPECT_EQ(nbytes(history[0]), 255u);
    EXPECT_TRUE(history[0] & CR2_RELOAD);
    EXPECT_TRUE(history[0] & CR2_START);
    EXPECT_TRUE(history[0] & CR2_RD_WRN);
    EXPECT_EQ(nbytes(history[1]), 45u);
    EXPECT_TRUE(history[1] & CR2_AUTOEND);
    EXPECT_FALSE(history[1] & CR2_RELOAD);
    EXPECT_FALSE(history[1] & CR2_START);
    EXPECT_TRUE(history[1] & CR2_RD_WRN);

    std::vector<uint8_t> expected(300);
    // The cast wraps as the chip's counter does: byte 255 is 255, byte 256 is 0 and byte 299 is
    // 43.
    for(size_t n = 0; n < expected.size(); n++)
        expected[n] = uint8_t(n);
    EXPECT_EQ(data, expected);
    // The device sees one read start and one stop, so the cut between chunks does not show on the
    // wire.
    EXPECT_EQ(chip_.starts, std::vector<bool>{true});
    EXPECT_EQ(chip_.stops, 1);
}

TEST_F(I2cBus, RegisterHelpersPutRegisterAndDataOnTheWire) {
    rova_hal_i2c_acquire(&rova_hal_i2c_handle_1);
    EXPECT_TRUE(rova_hal_i2c_write_reg_16(&rova_hal_i2c_handle_1, 0xA0, 0x01, 0x01A4, 50));
    EXPECT_TRUE(rova_hal_i2c_write_reg_8(&rova_hal_i2c_handle_1, 0xA0, 0x09, 0x40, 50));
    uint8_t two[2] = {};
    EXPECT_TRUE(rova_hal_i2c_read_mem(&rova_hal_i2c_handle_1, 0xA0, 0x20, two, 2, 50));
    rova_hal_i2c_release(&rova_hal_i2c_handle_1);

    // The 16-bit value goes high byte first: 01, then 01 A4; next 09, 40. The final 20 is the
    // register number that read_mem writes before it reads.
    EXPECT_EQ(chip_.written, (std::vector<uint8_t>{0x01, 0x01, 0xA4, 0x09, 0x40, 0x20}));
    // Write then a separate read: two starts, two stops, no repeated start.
    EXPECT_EQ(chip_.starts, (std::vector<bool>{false, false, false, true}));
    // One stop for each of the two register writes and two for read_mem.
    EXPECT_EQ(chip_.stops, 4);
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[1], 1);
}

TEST_F(I2cBus, SilentDeviceFailsAtOnceAndNothingIsRead) {
    host_chips_bh1730().set_answering(false);
    rova_hal_i2c_acquire(&rova_hal_i2c_handle_1);
    // A marker value: if the failed read stored anything else here, the check after the release
    // would show it.
    uint8_t value = 0x5A;
    const uint64_t start = host_clock_monotonic_ns();
    EXPECT_FALSE(rova_hal_i2c_read_reg_8(&rova_hal_i2c_handle_1, 0x52, 0x80, &value, 1000));
    const uint64_t took_ms = (host_clock_monotonic_ns() - start) / 1000000;
    // Nothing left pending: the next transfer to a device that answers works.
    EXPECT_TRUE(rova_hal_i2c_write_reg_8(&rova_hal_i2c_handle_1, 0xA0, 0x00, 0x00, 50));
    rova_hal_i2c_release(&rova_hal_i2c_handle_1);
    EXPECT_EQ(value, 0x5A);
    // The abort, not the 1000 ms timer, ended the call.
    EXPECT_LT(took_ms, 500u);
}

TEST_F(I2cBus, RefusedDataByteFailsTheWriteEvenThoughStopFollows) {
    // The register write sends three bytes, 06 00 32, so the rounds cover a refusal at each
    // position, including the last, after which only the stop remains.
    for(int refused : {1, 2, 3}) {
        chip_.written.clear();
        host_chips_bq25798().refuse_write_byte(refused);
        rova_hal_i2c_acquire(&rova_hal_i2c_handle_1);
        EXPECT_FALSE(rova_hal_i2c_write_reg_16(&rova_hal_i2c_handle_1, 0xD6, 0x06, 0x0032, 50)) << refused;
        rova_hal_i2c_release(&rova_hal_i2c_handle_1);
    }
}

TEST_F(I2cBus, BusIsOffAndPinsAnalogBetweenHolders) {
    rova_hal_i2c_acquire(&rova_hal_i2c_handle_1);
    EXPECT_TRUE(rova_hal_bus_is_enabled(RovaHalBusI2C1));
    rova_hal_i2c_release(&rova_hal_i2c_handle_1);
    EXPECT_FALSE(rova_hal_bus_is_enabled(RovaHalBusI2C1));
    EXPECT_EQ(host_gpio_get_line(&gpio_i2c_sda), HostGpioLine::Released);
    // Without the handle held nothing answers: the peripheral is in reset.
    EXPECT_EQ(host_i2c1.read_cr1(), 0u);
}

using I2cBusDeathTest = I2cBus;

// EXPECT_DEATH runs its statement in a child process, so a bus acquired inside one body is not
// held in the test itself or in the next body.
TEST_F(I2cBusDeathTest, MisuseStopsTheSystem) {
    uint8_t byte = 0;
    EXPECT_DEATH(rova_hal_i2c_release(&rova_hal_i2c_handle_1), "rova_check failed");
    EXPECT_DEATH(
        {
            rova_hal_i2c_acquire(&rova_hal_i2c_handle_1);
            rova_hal_i2c_acquire(&rova_hal_i2c_handle_1);
        },
        "rova_check failed");
    // The handle is held here, which leaves the zero timeout as the misuse.
    EXPECT_DEATH(
        {
            rova_hal_i2c_acquire(&rova_hal_i2c_handle_1);
            rova_hal_i2c_tx(&rova_hal_i2c_handle_1, 0xA0, &byte, 1, 0);
        },
        "rova_check failed");
    // Here the timeout is valid, but the handle was never acquired in this process.
    EXPECT_DEATH(
        rova_hal_i2c_tx_ext(&rova_hal_i2c_handle_1, 0xA0, false, &byte, 1, RovaHalI2cBeginStart, RovaHalI2cEndStop, 50),
        "rova_check failed");
}

} // namespace
