// The Kermit sender against the co-processor bootloader's receiver, over a
// wire the test can make lose a packet in either direction.
#include "sl_updater/kermit.h"
#include "coprocessor/kermit_receiver.h"

#include "rova/testing/log_capture.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

// Joins a Kermit sender and a receiver in one thread through two packet queues, so that a test
// decides what arrives. The sender pulls the image through the read callback and its packets go to
// one queue; the receiver's replies go to the other. The run loop delivers one packet per round
// and tells the receiver of a timeout when both queues are empty. Losses must be set before the
// run, and one object serves one transfer, since the image position and the counters are not
// reset. The last test leaves the wire out and feeds hand-made replies straight to the sender.
class Wire {
  public:
    // The receiver's callback and the sender's context both hold this object's address, so it must
    // not be copied or moved.
    explicit Wire(std::vector<uint8_t> image, KermitReceiver::Limits limits = {})
        : image_(std::move(image)), receiver_([this](std::span<const uint8_t> packet) { to_sender(packet); }, limits) {
        kermit_ = kermit_alloc(&io, this);
    }
    ~Wire() {
        kermit_free(kermit_);
    }

    // Runs the transfer; the receiver's timeout fires whenever the line
    // goes quiet. False when the sender failed or it took too long.
    bool run() {
        if(!kermit_start(kermit_, 2)) return false;
        // A round moves one packet or fires one timeout. If the two sides keep repeating
        // themselves, the bound ends the loop and the result below is false.
        for(int rounds = 0; rounds < 10000; rounds++) {
            // Replies still waiting are delivered even after the receiver has finished. Otherwise
            // the sender would miss the last acknowledgement and still count as active.
            if(receiver_.result() != KermitReceiver::Result::Receiving && replies_.empty()) break;
            if(!to_receiver_.empty()) {
                std::vector<uint8_t> packet = std::move(to_receiver_.front());
                to_receiver_.pop_front();
                receiver_.feed(packet);
            } else if(!replies_.empty()) {
                std::vector<uint8_t> packet = std::move(replies_.front());
                replies_.pop_front();
                if(!kermit_feed_serial_data(kermit_, packet.data(), packet.size())) return false;
            } else {
                // The sender gets no timeout here, so getting a lost packet sent again depends on
                // what the receiver does now.
                receiver_.timeout();
            }
        }
        // Both ends must agree: a complete file is not enough while the sender still waits for an
        // answer.
        return receiver_.result() == KermitReceiver::Result::Done && !kermit_is_active(kermit_);
    }

    // Drops the n-th packet (counted from 0) of that direction.
    void lose_sent(int n) {
        lose_sent_ = n;
    }
    void lose_reply(int n) {
        lose_reply_ = n;
    }
    const KermitReceiver& receiver() const {
        return receiver_;
    }
    const std::vector<size_t>& sent_sizes() const {
        return sent_sizes_;
    }
    int data_packets() const {
        return data_packets_;
    }

  private:
    // Gives fewer bytes at the end of the image and then 0. The position never goes back, so the
    // sender has to repeat a lost data packet from its own copy.
    static size_t read(void* context, uint8_t* buffer, size_t length) {
        auto* self = static_cast<Wire*>(context);
        const size_t n = std::min(length, self->image_.size() - self->position_);
        std::copy_n(self->image_.begin() + long(self->position_), n, buffer);
        self->position_ += n;
        return n;
    }
    static size_t send(void* context, const uint8_t* buffer, size_t length) {
        auto* self = static_cast<Wire*>(context);
        // Sizes and data packets are counted before the loss, so a dropped packet counts, and so
        // does its repetition.
        self->sent_sizes_.push_back(length);
        // The type is the fourth byte, after the mark, the length and the sequence number; the
        // length test guards that read.
        if(length > 3 && buffer[3] == 'D') self->data_packets_++;
        // The count starts at 0 and rises, so the default of -1 matches no packet. A repeated
        // packet has a new count and gets through.
        if(self->sent_count_++ != self->lose_sent_) self->to_receiver_.emplace_back(buffer, buffer + length);
        // The full length is reported for a dropped packet too, so the sender cannot notice the
        // loss here.
        return length;
    }
    void to_sender(std::span<const uint8_t> packet) {
        // The bytes are copied, since the span only views the receiver's memory and the reply is
        // delivered in a later round.
        if(reply_count_++ != lose_reply_) replies_.emplace_back(packet.begin(), packet.end());
    }
    static constexpr KermitIo io = {read, send};

    std::vector<uint8_t> image_;
    size_t position_ = 0;
    KermitReceiver receiver_;
    Kermit* kermit_ = nullptr;
    std::deque<std::vector<uint8_t>> to_receiver_;
    std::deque<std::vector<uint8_t>> replies_;
    int sent_count_ = 0;
    int reply_count_ = 0;
    int lose_sent_ = -1;
    int lose_reply_ = -1;
    std::vector<size_t> sent_sizes_;
    int data_packets_ = 0;
};

// The standard fixes the generator's sequence, so a size and a seed give the same image
// everywhere.
std::vector<uint8_t> random_image(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> image(size);
    for(uint8_t& byte : image)
        byte = uint8_t(generator());
    return image;
}

// Every byte that goes out with a prefix: controls, DEL, the C1 range and
// the prefix itself.
std::vector<uint8_t> all_quoted_image(size_t size) {
    std::vector<uint8_t> quoted;
    // The mask keeps bytes with bits 5 and 6 clear, which are 0x00 to 0x1F and 0x80 to 0x9F. For
    // example, 0x85 passes and 0xA5 does not. With DEL and '#' that makes 66 values.
    for(int b = 0; b < 256; b++)
        if((b & 0x60) == 0 || b == 0x7F || b == '#') quoted.push_back(uint8_t(b));
    std::vector<uint8_t> image(size);
    for(size_t i = 0; i < size; i++)
        image[i] = quoted[i % quoted.size()];
    return image;
}

TEST(KermitTransfer, ImagesArriveWholeWithinTheAgreedLength) {
    LogCapture log;
    const struct {
        const char* what;
        std::vector<uint8_t> image;
    } cases[] = {
        {"empty", {}},
        {"all zero", std::vector<uint8_t>(20000, 0)},
        {"all quoted", all_quoted_image(20000)},
        {"random", random_image(50000, 7)},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Wire wire(c.image);
        ASSERT_TRUE(wire.run()) << wire.receiver().error();
        EXPECT_EQ(wire.receiver().file(), c.image);
        EXPECT_EQ(wire.receiver().file_name(), KERMIT_FILE_NAME);
        // A long packet: 9 bytes around at most 9023 of data and check.
        for(size_t size : wire.sent_sizes())
            EXPECT_LE(size, 9024u + 8u);
    }
}

TEST(KermitTransfer, AnEmptyImageSendsNoDataPacket) {
    LogCapture log;
    Wire wire({});
    ASSERT_TRUE(wire.run());
    // The first read gives 0 bytes, so the sender goes from the file name straight to the end of
    // file; an empty data packet would make five packets.
    EXPECT_EQ(wire.data_packets(), 0);
    EXPECT_EQ(wire.sent_sizes().size(), 4u); // S, F, Z, B
}

TEST(KermitTransfer, ASmallerReceiverLimitIsHonoured) {
    LogCapture log;
    // A prefix for each byte makes at least 6000 bytes on the wire, far above either of the limits
    // below.
    const std::vector<uint8_t> image = all_quoted_image(3000);
    Wire wire(image, KermitReceiver::Limits{94, 500});
    ASSERT_TRUE(wire.run()) << wire.receiver().error();
    EXPECT_EQ(wire.receiver().file(), image);
}

// After a lost acknowledgement the receiver already has the packet, so the repetition is a
// duplicate. Comparing the whole file catches a packet that was stored twice as well as one that
// is missing.
TEST(KermitTransfer, LostPacketsAndLostAcknowledgementsAreRecovered) {
    LogCapture log;
    const std::vector<uint8_t> image = random_image(30000, 11);
    // Packets: 0 S, 1 F, 2.. D. Replies likewise.
    const struct {
        const char* what;
        int lose_sent;
        int lose_reply;
    } cases[] = {
        {"lost Send-Init", 0, -1},
        {"lost data packet", 3, -1},
        {"lost ACK of the file name", -1, 1},
        {"lost ACK of a data packet", -1, 4},
        {"lost ACK of the end of file", -1, 9},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Wire wire(image);
        wire.lose_sent(c.lose_sent);
        wire.lose_reply(c.lose_reply);
        ASSERT_TRUE(wire.run()) << wire.receiver().error();
        EXPECT_EQ(wire.receiver().file(), image);
    }
}

// A reply as a receiver would build it, with a check that may be spoiled.
std::vector<uint8_t> reply(char type, uint8_t seq, const std::vector<uint8_t>& data = {}, bool good_check = true) {
    std::vector<uint8_t> packet;
    // Six bytes surround the data: mark, length, sequence number, type, check and the closing
    // carriage return.
    packet.reserve(data.size() + 6);
    packet.push_back(0x01);
    // The length counts what follows it up to the check: sequence number, type, data and check.
    // The 13 parameter bytes give 16, sent as 48, the character '0'. This short form has room for
    // at most 91 bytes of data.
    packet.push_back(kermit_tochar(uint32_t(data.size()) + 3));
    packet.push_back(kermit_tochar(seq));
    packet.push_back(uint8_t(type));
    for(uint8_t byte : data)
        packet.push_back(byte);
    uint32_t sum = 0;
    // The sum starts at the length byte, because the mark is not covered by the check.
    for(size_t i = 1; i < packet.size(); i++)
        sum += packet[i];
    packet.push_back(uint8_t(kermit_check(sum) ^ (good_check ? 0 : 1)));
    packet.push_back(0x0D);
    return packet;
}

// In the order of a Kermit Send-Init, numbers are sent with 32 added. The first '~' allows short
// packets of 94, and the last two give the long limit 94 * 95 + 94 = 9024, the bound used in the
// first test.
const std::vector<uint8_t> ReceiverParameters = {'~', '%', ' ', '@', '-', '#', 'N', '1', ' ', '"', ' ', '~', '~'};

// A false result means the transfer cannot go on: a wrong sequence number, missing limits or an
// error packet. A damaged answer is treated like a lost one, so it returns true and sends nothing.
TEST(KermitSender, AnswersToItsSendInit) {
    LogCapture log;
    const struct {
        const char* what;
        std::vector<uint8_t> answer;
        bool fed;
        char next; // type of the packet sent in answer, 0 for none
        uint8_t next_seq;
    } cases[] = {
        {"ACK with the receiver's limits", reply('Y', 0, ReceiverParameters), true, 'F', 1},
        {"NAK: the same Send-Init again", reply('N', 0), true, 'S', 0},
        {"damaged ACK: dropped, nothing sent", reply('Y', 0, ReceiverParameters, false), true, 0, 0},
        {"ACK of another packet", reply('Y', 5, ReceiverParameters), false, 0, 0},
        {"ACK without the limits", reply('Y', 0), false, 0, 0},
        {"error packet", reply('E', 0, {'n', 'o'}), false, 0, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> sent;
        // The read callback gives no data, which is enough because no case gets past the file name
        // packet. Lambdas without captures convert to the function pointers of the interface, so
        // the list of packets comes in as the context.
        const KermitIo io = {[](void*, uint8_t*, size_t) -> size_t { return 0; },
                             [](void* context, const uint8_t* buffer, size_t length) {
                                 static_cast<std::vector<std::vector<uint8_t>>*>(context)->emplace_back(
                                     buffer, buffer + length);
                                 return length;
                             }};
        Kermit* kermit = kermit_alloc(&io, &sent);
        ASSERT_TRUE(kermit_start(kermit, 2));
        // This is a copy, not a reference, since the next packet may make the vector move its
        // elements.
        const std::vector<uint8_t> send_init = sent.at(0);
        EXPECT_EQ(kermit_feed_serial_data(kermit, c.answer.data(), c.answer.size()), c.fed);
        if(c.next) {
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[1][3], uint8_t(c.next));
            EXPECT_EQ(kermit_unchar(sent[1][2]), c.next_seq);
            if(c.next == 'S') {
                // The repetition must match byte for byte, with the same sequence number and the
                // same offered parameters.
                EXPECT_EQ(sent[1], send_init);
            }
        } else {
            EXPECT_EQ(sent.size(), 1u);
        }
        kermit_free(kermit);
    }
}

} // namespace
