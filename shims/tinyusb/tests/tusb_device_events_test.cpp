// Our TinyUSB stand-in on its own: what reaches the application's callbacks
// for each packet from the host, and what the application can send.
#include "tusb.h"
#include "tinyusb/tusb_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Filled by the callbacks at the end of the file. They run inside tud_task_ext on the test's own
// thread, so no lock is needed.
std::vector<std::string> calls;
// Whole packets as the host would get them, kind byte first.
std::vector<std::vector<uint8_t>> sent;
// When false, the receive callback leaves the receiver closed and later frames stay held in the
// stack.
bool renew_in_callback = true;

// Copies the bytes, because the span points into a buffer of the stack that is gone once the send
// returns.
bool record_sent(std::span<const uint8_t> packet, void*) {
    sent.emplace_back(packet.begin(), packet.end());
    return true;
}

// The stack takes the descriptor's length from its first byte, so the 18 must match the array
// size.
const uint8_t device_descriptor[18] = {18, 1};

// Only queues the packet and posts the wakeup; no callback runs before run_task. Several
// deliveries may share one wakeup, since the task empties the whole queue each time it wakes.
void deliver(std::vector<uint8_t> packet) {
    tusb_port_deliver(packet);
    tud_int_handler(0);
}

// Checking the queue first avoids waiting out the 100 ms when there is nothing to handle.
void run_task() {
    while(tusb_port_pending())
        tud_task_ext(100, false);
}

// Value and length go out low byte first and the index is zero: value 0x0100 becomes 0x00, 0x01.
void deliver_setup(uint8_t type, uint8_t request, uint16_t value, uint16_t length) {
    deliver({uint8_t(TusbPortPacket::Setup), type, request, uint8_t(value), uint8_t(value >> 8), 0, 0, uint8_t(length),
             uint8_t(length >> 8)});
}

class TusbDeviceEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The stack's state lasts for the whole process and a second tusb_init fails its
        // assertion, so the start runs once, in a static initialiser.
        static bool started = [] {
            tusb_port_set_transmit(record_sent, nullptr);
            const tusb_rhport_init_t init{TUSB_ROLE_DEVICE, TUSB_SPEED_AUTO};
            return tusb_init(0, &init);
        }();
        ASSERT_TRUE(started);
        // Ends a configuration left by an earlier test and drops its held frames. The umount this
        // may record is cleared below, so each test starts unconfigured with empty records.
        deliver({uint8_t(TusbPortPacket::Detach)});
        run_task();
        calls.clear();
        sent.clear();
        renew_in_callback = true;
    }
    // Leaves traces: "mount" in calls and an OK reply to the setup packet in sent. Tests that
    // compare whole records must clear or expect them.
    void mount() {
        deliver({uint8_t(TusbPortPacket::Attach)});
        deliver_setup(0x00, TUSB_REQ_SET_CONFIGURATION, 1, 0);
        run_task();
    }
};

TEST_F(TusbDeviceEventsTest, BusEventsReachTheCallbacksOnlyWhereTheyChangeSomething) {
    // Suspend and resume of an unconfigured device, and a second
    // configuration, are no events for the application.
    deliver({uint8_t(TusbPortPacket::Suspend)});
    deliver({uint8_t(TusbPortPacket::Resume)});
    mount();
    deliver_setup(0x00, TUSB_REQ_SET_CONFIGURATION, 1, 0);
    deliver({uint8_t(TusbPortPacket::Suspend)});
    deliver({uint8_t(TusbPortPacket::Suspend)});
    run_task();
    // The configuration survives a suspend, but tud_mounted also requires an awake bus.
    EXPECT_FALSE(tud_mounted());
    deliver({uint8_t(TusbPortPacket::Resume)});
    run_task();
    EXPECT_TRUE(tud_mounted());
    deliver({uint8_t(TusbPortPacket::Detach)});
    deliver({uint8_t(TusbPortPacket::Detach)});
    run_task();
    EXPECT_EQ(calls, (std::vector<std::string>{"mount", "suspend", "resume", "umount"}));
}

TEST_F(TusbDeviceEventsTest, MalformedPacketsAreDropped) {
    mount();
    calls.clear();
    sent.clear();
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x42},
        {uint8_t(TusbPortPacket::Setup), 0x80, 6, 0, 1}, // setup cut short
        {uint8_t(TusbPortPacket::Reply), 0},             // only the device replies
    };
    // Goes to the port directly, without the interrupt or the task, so the empty queue checked
    // below shows that the packets were refused on delivery and not consumed later.
    for(const auto& packet : bad)
        tusb_port_deliver(packet);
    // The kind byte plus one payload byte more than the limit.
    std::vector<uint8_t> oversized(2 + TusbPortMaxFrame, 0xAB);
    oversized[0] = uint8_t(TusbPortPacket::Frame);
    tusb_port_deliver(oversized);
    EXPECT_FALSE(tusb_port_pending());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(TusbDeviceEventsTest, FramesWaitForTheReceiverAndNeedAMountedDevice) {
    deliver({uint8_t(TusbPortPacket::Frame), 1, 2, 3});
    run_task();
    EXPECT_TRUE(calls.empty()); // not configured: dropped

    mount();
    calls.clear();
    renew_in_callback = false;
    deliver({uint8_t(TusbPortPacket::Frame), 1});
    deliver({uint8_t(TusbPortPacket::Frame), 2});
    run_task();
    EXPECT_EQ(calls, (std::vector<std::string>{"frame 1"}));
    // Renewing only sets a flag; held frames are handed over at the end of handling an event. A
    // Resume on an awake bus triggers no callback, so it can serve as that event without adding a
    // call.
    tud_network_recv_renew();
    // The held frame goes to the application with the next event.
    deliver({uint8_t(TusbPortPacket::Resume)});
    run_task();
    EXPECT_EQ(calls, (std::vector<std::string>{"frame 1", "frame 2"}));
    // Frame 2 closed the receiver again and a Detach does not reopen it, so it is opened here for
    // whatever runs next in this process.
    tud_network_recv_renew();
}

TEST_F(TusbDeviceEventsTest, TransmitNeedsAMountedAwakeDevice) {
    EXPECT_FALSE(tud_network_can_xmit(60));
    mount();
    EXPECT_TRUE(tud_network_can_xmit(60));
    EXPECT_FALSE(tud_network_can_xmit(uint16_t(TusbPortMaxFrame + 1)));
    std::string frame = "hello";
    // The callback copies the text during this call, so a local string is enough.
    tud_network_xmit(&frame, 0);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (std::vector<uint8_t>{uint8_t(TusbPortPacket::Frame), 'h', 'e', 'l', 'l', 'o'}));
    deliver({uint8_t(TusbPortPacket::Suspend)});
    run_task();
    EXPECT_FALSE(tud_network_can_xmit(60));
}

TEST_F(TusbDeviceEventsTest, ControlRepliesAreCutToTheRequestedLengthAndUnknownOnesStall) {
    // The value's high byte is the descriptor type and its low byte the index: 0x0100 asks for
    // device descriptor 0. Length 4 cuts its 18 bytes to 18, 1, 0, 0.
    deliver_setup(0x80, TUSB_REQ_GET_DESCRIPTOR, 0x0100, 4);
    deliver_setup(0x80, TUSB_REQ_GET_DESCRIPTOR, 0x0300, 64); // no strings here
    deliver_setup(0x80, 0x55, 0, 0);
    run_task();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{uint8_t(TusbPortPacket::Reply), TusbPortReplyOk, 18, 1, 0, 0}));
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{uint8_t(TusbPortPacket::Reply), TusbPortReplyStall}));
    EXPECT_EQ(sent[2], (std::vector<uint8_t>{uint8_t(TusbPortPacket::Reply), TusbPortReplyStall}));
}

} // namespace

// The application's side, recording what the stack calls.
void tud_mount_cb(void) {
    calls.push_back("mount");
}
void tud_umount_cb(void) {
    calls.push_back("umount");
}
void tud_suspend_cb(bool) {
    calls.push_back("suspend");
}
void tud_resume_cb(void) {
    calls.push_back("resume");
}
bool tud_network_recv_cb(const uint8_t* src, uint16_t size) {
    calls.push_back("frame " + std::to_string(size ? src[0] : 0));
    // Reopening from inside the callback lets the stack's loop pass on the next held frame at
    // once.
    if(renew_in_callback) tud_network_recv_renew();
    return true;
}
uint16_t tud_network_xmit_cb(uint8_t* dst, void* ref, uint16_t) {
    const auto* text = static_cast<const std::string*>(ref);
    // The text must fit in TusbPortMaxFrame bytes, as the stack checks the size only after this
    // copy.
    memcpy(dst, text->data(), text->size());
    return uint16_t(text->size());
}
const uint8_t* tud_descriptor_device_cb(void) {
    return device_descriptor;
}
const uint8_t* tud_descriptor_configuration_cb(uint8_t) {
    // Null makes the stack stall the request for this descriptor.
    return nullptr;
}
const uint8_t* tud_descriptor_device_qualifier_cb(void) {
    return nullptr;
}
const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t) {
    return nullptr;
}
const uint8_t* tud_descriptor_bos_cb(void) {
    return nullptr;
}
const uint16_t* tud_descriptor_string_cb(uint8_t, uint16_t) {
    return nullptr;
}
bool tud_vendor_control_xfer_cb(uint8_t, uint8_t, const tusb_control_request_t*) {
    return false;
}
