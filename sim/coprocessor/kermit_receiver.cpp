/*
 * Receives a file by the Kermit protocol, one byte at a time. feed() drives the state machine in
 * take(), which collects a packet and verifies its check; packet_done() sorts out repeats by
 * sequence number, and handle() acts on the type and acknowledges. expected_ moves on only after a
 * packet is handled, so a bad or missing one is asked for again. Once result_ leaves Receiving,
 * further bytes and timeouts are ignored.
 */
#include "coprocessor/kermit_receiver.h"

namespace {

constexpr uint8_t Soh = 0x01;
constexpr uint8_t Cr = 0x0D;
constexpr uint8_t Quote = '#';

uint8_t tochar(uint32_t value) {
    return uint8_t(value + 32);
}
// A byte below 32 wraps to a huge value, so callers must check the range.
uint32_t unchar(uint8_t value) {
    return uint32_t(value) - 32;
}
// Folds bits 6 and 7 into the low six. An empty ACK for sequence 0 sums 35 + 32 + 89 = 156; 156 +
// 2 = 158, and 158 & 63 = 30, sent as '>'.
uint8_t block_check(uint32_t sum) {
    return tochar((sum + ((sum & 192) / 64)) & 63);
}

} // namespace

KermitReceiver::KermitReceiver(Send send, Limits limits) : send_(std::move(send)), limits_(limits) {}

void KermitReceiver::feed(std::span<const uint8_t> bytes) {
    for(uint8_t byte : bytes) {
        if(result_ != Result::Receiving) return;
        take(byte);
    }
}

// No clock runs here: the caller decides when the sender has been quiet too long.
void KermitReceiver::timeout() {
    if(result_ != Result::Receiving) return;
    stage_ = Stage::Mark;
    reply('N', expected_, {});
}

void KermitReceiver::take(uint8_t byte) {
    // A mark always starts a packet: what was half received is lost.
    if(byte == Soh) {
        stage_ = Stage::Len;
        return;
    }
    switch(stage_) {
    case Stage::Mark:
        return;
    case Stage::Len:
        sum_ = byte;
        long_ = unchar(byte) == 0;
        // The length counts sequence, type and check, so less than 3 is impossible. A byte of 40
        // means 8, which leaves 5 data bytes.
        if(!long_ && (byte < 32 + 3 || unchar(byte) > limits_.max_length)) {
            stage_ = Stage::Mark;
            return;
        }
        length_ = long_ ? 0 : unchar(byte) - 3;
        stage_ = Stage::Seq;
        return;
    case Stage::Seq:
        seq_ = uint8_t(unchar(byte) & 63);
        sum_ += byte;
        stage_ = Stage::Type;
        return;
    case Stage::Type:
        type_ = byte;
        sum_ += byte;
        data_.clear();
        // An empty packet must skip Data, which ends only after storing a byte.
        stage_ = long_ ? Stage::LenX1 : (length_ ? Stage::Data : Stage::Check);
        return;
    case Stage::LenX1:
        lenx1_ = byte;
        sum_ += byte;
        stage_ = Stage::LenX2;
        return;
    case Stage::LenX2: {
        sum_ += byte;
        header_sum_ = sum_;
        // Two base-95 digits: '*' and 'R' give 10 * 95 + 50 = 1000, of which 999 are data and one
        // is the check.
        const uint32_t extended = unchar(lenx1_) * 95 + unchar(byte);
        if(extended < 1) {
            stage_ = Stage::Mark;
            return;
        }
        if(extended > negotiated_long_) {
            fail("long packet of " + std::to_string(extended) + " bytes over the agreed " +
                 std::to_string(negotiated_long_));
            return;
        }
        length_ = extended - 1;
        stage_ = Stage::HeaderCheck;
        return;
    }
    case Stage::HeaderCheck:
        // A damaged length is caught here, before the receiver waits for the wrong number of data
        // bytes.
        if(byte != block_check(header_sum_)) {
            stage_ = Stage::Mark;
            reply('N', expected_, {});
            return;
        }
        sum_ += byte;
        stage_ = length_ ? Stage::Data : Stage::Check;
        return;
    case Stage::Data:
        data_.push_back(byte);
        sum_ += byte;
        if(data_.size() == length_) stage_ = Stage::Check;
        return;
    case Stage::Check:
        stage_ = Stage::Mark;
        if(byte != block_check(sum_)) {
            reply('N', expected_, {});
            return;
        }
        packet_done();
        return;
    }
}

void KermitReceiver::packet_done() {
    // The previous number modulo 64: for 0 it is 63. The stored ACK goes out again without
    // handle(), so repeated data is not appended twice.
    if(seq_ == uint8_t((expected_ + 63) & 63) && !last_reply_.empty()) {
        // Our ACK was lost: the sender repeats its packet.
        send_(last_reply_);
        return;
    }
    if(seq_ != expected_) {
        reply('N', expected_, {});
        return;
    }
    handle(type_, data_);
}

// handle() reads the sender's list by the same positions: index 9 offers long packets, 11 and 12
// hold their length. Two base-95 digits reach at most 9024.
std::vector<uint8_t> KermitReceiver::own_parameters() const {
    return {tochar(limits_.max_length),
            tochar(5),
            tochar(0),
            uint8_t('@'),
            tochar(Cr),
            Quote,
            'N',
            '1',
            tochar(0),
            tochar(2),
            tochar(0),
            tochar(limits_.max_long_length / 95),
            tochar(limits_.max_long_length % 95)};
}

void KermitReceiver::handle(uint8_t type, const std::vector<uint8_t>& data) {
    switch(type) {
    case 'S': {
        // The sender's limits, if it offers long packets, bound ours.
        uint32_t theirs = 500;
        if(data.size() >= 13 && (unchar(data[9]) & 2)) theirs = unchar(data[11]) * 95 + unchar(data[12]);
        negotiated_long_ = std::min(theirs, limits_.max_long_length);
        reply('Y', expected_, own_parameters());
        break;
    }
    case 'F': {
        const std::vector<uint8_t> name = decode(data);
        file_name_.assign(name.begin(), name.end());
        reply('Y', expected_, {});
        break;
    }
    case 'D': {
        const std::vector<uint8_t> bytes = decode(data);
        // decode() may have failed the transfer; its empty result must not be acknowledged.
        if(result_ != Result::Receiving) return;
        file_.insert(file_.end(), bytes.begin(), bytes.end());
        reply('Y', expected_, {});
        break;
    }
    case 'Z':
        reply('Y', expected_, {});
        break;
    case 'B':
        reply('Y', expected_, {});
        result_ = Result::Done;
        break;
    default:
        fail(std::string("unexpected packet type '") + char(type) + "'");
        return;
    }
    // Advances after the reply, which carries the number of the packet it answers; 63 is followed
    // by 0.
    expected_ = uint8_t((expected_ + 1) & 63);
}

std::vector<uint8_t> KermitReceiver::decode(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for(size_t i = 0; i < data.size(); i++) {
        uint8_t byte = data[i];
        if(byte == Quote) {
            if(++i == data.size()) {
                fail("quote at the end of a packet");
                return {};
            }
            byte = data[i];
            const uint8_t low = byte & 0x7F;
            // "#M" becomes 0x0D and "#?" becomes 0x7F, while "##" stays '#'. The test uses the low
            // seven bits, so the high bit survives.
            if(low != Quote && low >= 0x3F && low <= 0x5F) byte ^= 0x40;
        }
        out.push_back(byte);
    }
    return out;
}

void KermitReceiver::reply(uint8_t type, uint8_t seq, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> packet = {Soh, tochar(uint32_t(data.size()) + 3), tochar(seq), type};
    packet.insert(packet.end(), data.begin(), data.end());
    uint32_t sum = 0;
    for(size_t i = 1; i < packet.size(); i++)
        sum += packet[i];
    packet.push_back(block_check(sum));
    packet.push_back(Cr);
    // A NAK must not replace the ACK that packet_done() may have to repeat.
    if(type == 'Y') last_reply_ = packet;
    send_(packet);
}

void KermitReceiver::fail(const std::string& why) {
    error_ = why;
    result_ = Result::Failed;
    stage_ = Stage::Mark;
    // An error packet tells the sender to give up.
    const std::vector<uint8_t> text(why.begin(), why.end());
    // The text is cut to 80 bytes so that the length, at most 83, fits one printable character.
    std::vector<uint8_t> packet = {Soh, tochar(uint32_t(std::min<size_t>(text.size(), 80)) + 3), tochar(expected_),
                                   'E'};
    packet.insert(packet.end(), text.begin(), text.begin() + long(std::min<size_t>(text.size(), 80)));
    uint32_t sum = 0;
    for(size_t i = 1; i < packet.size(); i++)
        sum += packet[i];
    packet.push_back(block_check(sum));
    packet.push_back(Cr);
    send_(packet);
}
