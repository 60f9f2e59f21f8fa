/*
 * Sends one file with the Kermit protocol, driven by the receiver's answers. kermit_start sends
 * the Init packet; from then on kermit_feed_serial_data pushes each received byte through
 * feed_byte, which assembles a packet and hands it to process. An acknowledgement moves
 * file_transfer_state one step on and sends the next packet: file name, data, end of file, break.
 * One packet is outstanding at a time, kept in last_packet in case a NAK asks for it again. There
 * is no timer here, and after a framing error the object refuses input until kermit_reset_state.
 */
#include "sl_updater/kermit.h"

#include "rova/rova.h"

#include <cinttypes>
#include <optional>
#include <string_view>
#include <vector>

#define TAG "Kermit"

namespace {

constexpr uint8_t Mark = 0x01;
constexpr uint8_t EndOfPacket = 0x0D;
constexpr uint8_t ControlQuote = '#';
constexpr size_t InitPacketSize = 13;
constexpr uint8_t SequenceModulo = 64;
// An extended length travels as two base-95 digits, each of which fits in one printable character.
constexpr uint32_t ExtLengthBase = 95;

struct KermitPacket {
    std::vector<uint8_t> data;
};

// The packet being received. contents exists only from an accepted length byte to the end byte;
// len counts the data bytes alone, and sum grows with each byte the check covers.
struct KermitRx {
    std::optional<std::vector<uint8_t>> contents;
    uint8_t type;
    KermitPacketState state;
    uint8_t seq;
    uint32_t len;
    uint32_t sum;
    uint8_t checksum;
};

} // namespace

struct Kermit {
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    // The number the next new packet will carry, so the packet awaiting an answer has the one
    // before it.
    uint8_t seq_counter;
    KermitIo io;
    void* io_context;
    KermitRx rx;
    // Empty once the packet is acknowledged or when it could not be sent whole.
    std::optional<KermitPacket> last_packet;
    KermitFileTransferState file_transfer_state;
};

namespace {

uint8_t next_sequence(Kermit* kermit) {
    const uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = uint8_t((kermit->seq_counter + 1) % SequenceModulo);
    return seq;
}

uint8_t last_sent_sequence(const Kermit* kermit) {
    // Adding 63 instead of subtracting 1 avoids going below zero: a counter of 0 gives 63.
    return uint8_t((kermit->seq_counter + SequenceModulo - 1) % SequenceModulo);
}

// The sum of the bytes after the mark, which both checks cover.
uint32_t sum_after_mark(const std::vector<uint8_t>& out) {
    uint32_t sum = 0;
    for(size_t i = 1; i < out.size(); i++)
        sum += out[i];
    return sum;
}

void close_packet(std::vector<uint8_t>& out) {
    // The check is computed before it is appended, so it does not cover itself.
    out.push_back(kermit_check(sum_after_mark(out)));
    out.push_back(EndOfPacket);
}

KermitPacket build_normal(Kermit* kermit, uint8_t type, const std::vector<uint8_t>& data) {
    KermitPacket packet;
    auto& out = packet.data;
    out.reserve(data.size() + 6);
    out.push_back(Mark);
    // The length also counts the sequence, type and check bytes, hence the 3: five data bytes give
    // 8.
    out.push_back(kermit_tochar(uint32_t(data.size()) + 3));
    out.push_back(kermit_tochar(next_sequence(kermit)));
    out.push_back(type);
    out.insert(out.end(), data.begin(), data.end());
    close_packet(out);
    return packet;
}

KermitPacket build_extended(Kermit* kermit, uint8_t type, const std::vector<uint8_t>& data) {
    KermitPacket packet;
    auto& out = packet.data;
    out.reserve(data.size() + 9);
    // Here the length counts only the data and its closing check. 200 data bytes give 201, sent as
    // the digits 2 and 11, since 2 * 95 + 11 = 201.
    const uint32_t length = uint32_t(data.size()) + 1;
    out.push_back(Mark);
    // A zero in the normal length field marks the packet as extended.
    out.push_back(kermit_tochar(0));
    out.push_back(kermit_tochar(next_sequence(kermit)));
    out.push_back(type);
    out.push_back(kermit_tochar(length / ExtLengthBase));
    out.push_back(kermit_tochar(length % ExtLengthBase));
    // This check guards the header alone, and it must come after both length digits. The closing
    // check then covers the header, this byte and the data.
    out.push_back(kermit_check(sum_after_mark(out)));
    out.insert(out.end(), data.begin(), data.end());
    close_packet(out);
    return packet;
}

// Sends and keeps the packet for a retransmission when it left whole.
bool send(Kermit* kermit, KermitPacket packet) {
    ROVA_LOG_T(TAG, "Sending %d bytes", int(packet.data.size()));
    const size_t sent = kermit->io.comms_send(kermit->io_context, packet.data.data(), packet.data.size());
    // After a short write the packet is forgotten, so a later NAK cannot repeat it and fails in
    // retransmit.
    if(sent != packet.data.size()) {
        kermit->last_packet.reset();
        return false;
    }
    kermit->last_packet = std::move(packet);
    return true;
}

std::vector<uint8_t> init_data(const Kermit* kermit, uint8_t timeout_seconds) {
    // The position of each field is its meaning. There must be InitPacketSize entries, and
    // read_receiver_params takes the extended length from places 11 and 12 of the same layout.
    return {
        kermit_tochar(kermit->max_packet_length),
        kermit_tochar(timeout_seconds),
        kermit_tochar(0),  // NPAD
        uint8_t(0 ^ 0x40), // PADC
        kermit_tochar(EndOfPacket),
        ControlQuote,
        'N',              // no 8th-bit prefixing
        '1',              // type-1 block check
        kermit_tochar(0), // no repeat counts
        kermit_tochar(2), // long packets
        kermit_tochar(0), // no windows
        kermit_tochar(kermit->max_ext_packet_length / ExtLengthBase),
        kermit_tochar(kermit->max_ext_packet_length % ExtLengthBase),
    };
}

void quote_into(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
    for(size_t i = 0; i < size; i++) {
        const uint8_t byte = data[i];
        if(kermit_needs_control_quote(byte)) {
            out.push_back(ControlQuote);
            // Flipping bit 0x40 turns a control byte into a printable one: 0x0D goes out as '#'
            // and 'M'.
            out.push_back(uint8_t(byte ^ 0x40));
        } else if(byte == ControlQuote) {
            // The quote character is doubled unchanged, so the receiver can tell it from a quoted
            // control byte.
            out.push_back(ControlQuote);
            out.push_back(ControlQuote);
        } else {
            out.push_back(byte);
        }
    }
}

bool read_receiver_params(Kermit* kermit, const std::vector<uint8_t>& data) {
    if(data.size() != InitPacketSize) {
        ROVA_LOG_E(TAG, "Invalid ACK packet size: %ld", long(data.size()));
        return false;
    }
    kermit->max_packet_length = kermit_unchar(data[0]);
    // The receiver's limits replace our own from here on. Extended digits 10 and 50, for example,
    // mean 10 * 95 + 50 = 1000.
    kermit->max_ext_packet_length = kermit_unchar(data[11]) * ExtLengthBase + kermit_unchar(data[12]);
    ROVA_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", long(kermit->max_packet_length),
               long(kermit->max_ext_packet_length));
    return true;
}

// The next data packet, or Eof at the end of the file. Each chunk is at most
// half of what the length field leaves for data, so that a chunk of bytes
// that all need quoting still fits the receiver's limit.
bool send_file_data(Kermit* kermit) {
    // The 1 taken off is the closing check, which the length includes. A limit of 1000 gives
    // chunks of 499 bytes, at most 998 after quoting, for a length of 999. The test keeps the
    // unsigned subtraction from wrapping at zero.
    const size_t chunk = kermit->max_ext_packet_length > 1 ? (kermit->max_ext_packet_length - 1) / 2 : 0;
    std::vector<uint8_t> raw(chunk);
    const size_t read = chunk ? kermit->io.src_file_read(kermit->io_context, raw.data(), chunk) : 0;
    // Only a read of zero bytes means the end; a short read just makes a smaller packet.
    if(read == 0) {
        ROVA_LOG_D(TAG, "EOF packet");
        kermit->file_transfer_state = KermitFileTransferStateSendFileEof;
        return send(kermit, build_normal(kermit, KermitPacketTypeEof, {}));
    }
    std::vector<uint8_t> quoted;
    quoted.reserve(read * 2);
    quote_into(quoted, raw.data(), read);
    return send(kermit, build_extended(kermit, KermitPacketTypeData, quoted));
}

// The last packet was acknowledged: the next step of the transfer.
bool acknowledged(Kermit* kermit, const std::vector<uint8_t>& data) {
    kermit->last_packet.reset();
    // The state tells which packet was outstanding: Init in SyncParams, the file name or a data
    // packet in SendFileData, then Eof and Break. That is why each case sets the new state before
    // sending.
    switch(kermit->file_transfer_state) {
    case KermitFileTransferStateSyncParams: {
        kermit->file_transfer_state = KermitFileTransferStateSendFileData;
        if(!read_receiver_params(kermit, data)) return false;
        const std::string_view name = KERMIT_FILE_NAME;
        return send(kermit, build_normal(kermit, KermitPacketTypeFile, std::vector<uint8_t>(name.begin(), name.end())));
    }
    case KermitFileTransferStateSendFileData:
        // The state stays the same, so every further acknowledgement sends another chunk until
        // send_file_data itself moves on to Eof.
        return send_file_data(kermit);
    case KermitFileTransferStateSendFileEof:
        kermit->file_transfer_state = KermitFileTransferStateSendBreak;
        return send(kermit, build_normal(kermit, KermitPacketTypeBreak, {}));
    case KermitFileTransferStateSendBreak:
        kermit->file_transfer_state = KermitFileTransferStateDone;
        ROVA_LOG_D(TAG, "File transfer done");
        return true;
    default:
        ROVA_LOG_E(TAG, "Invalid state for ACK packet: %d", int(kermit->file_transfer_state));
        return false;
    }
}

bool retransmit(Kermit* kermit) {
    ROVA_LOG_W(TAG, "NAK received, retransmitting last packet");
    if(!kermit->last_packet) {
        ROVA_LOG_E(TAG, "NAK received with no packet to retransmit");
        return false;
    }
    // A copy is needed because send overwrites or clears last_packet. The bytes go out as they
    // were, with the old sequence number, and seq_counter does not advance.
    KermitPacket again = *kermit->last_packet;
    return send(kermit, std::move(again));
}

bool process(Kermit* kermit, uint8_t seq, uint8_t type, const std::vector<uint8_t>& data) {
    // With seq_counter at 5, an ACK or NAK numbered 4 answers the last packet, and a NAK numbered
    // 5 is taken as its ACK. Other numbers end the feed with false.
    const bool answers_last = seq == last_sent_sequence(kermit);
    // A NAK of the packet not sent yet says the last one arrived: its ACK was
    // lost on the way.
    const bool naks_next = type == KermitPacketTypeNak && seq == kermit->seq_counter;
    if(!answers_last && !naks_next) {
        ROVA_LOG_E(TAG, "Broken sequencing");
        return false;
    }
    if(naks_next) return acknowledged(kermit, {});
    if(type == KermitPacketTypeNak) return retransmit(kermit);
    if(type == KermitPacketTypeAck) return acknowledged(kermit, data);
    ROVA_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", type, type);
    return false;
}

bool fail(Kermit* kermit) {
    // The error state is lasting: feed_byte returns false for every byte until kermit_reset_state.
    kermit->rx.state = KermitPacketStateError;
    kermit->rx.contents.reset();
    return false;
}

bool feed_byte(Kermit* kermit, uint8_t byte) {
    KermitRx& rx = kermit->rx;
    switch(rx.state) {
    case KermitPacketStateWaitMark:
        // Bytes before a mark are dropped without an error, so noise between packets does no harm.
        if(byte == Mark) rx.state = KermitPacketStateWaitLen;
        return true;
    case KermitPacketStateWaitLen: {
        const uint32_t length = kermit_unchar(byte);
        // Bytes below 32 cannot encode a length, so they are refused along with lengths above the
        // agreed maximum.
        if(byte < 32 || length > kermit->max_packet_length) {
            ROVA_LOG_E(TAG, "Invalid packet length: %u > %lu", unsigned(length),
                       (unsigned long)kermit->max_packet_length);
            return fail(kermit);
        }
        if(rx.contents) {
            ROVA_LOG_E(TAG, "Packet already allocated but not processed");
            return fail(kermit);
        }
        // Sequence, type and check need 3, which also keeps the subtraction below from wrapping.
        // An incoming extended packet, with its length of 0, is refused here too.
        if(length < 3) {
            ROVA_LOG_E(TAG, "Invalid packet length: %u < 3", unsigned(length));
            return fail(kermit);
        }
        rx.len = length - 3;
        // The sum starts with the length byte, as the mark is not covered; the received check byte
        // is never added.
        rx.sum = byte;
        rx.contents.emplace();
        rx.contents->reserve(rx.len);
        rx.state = KermitPacketStateWaitSeq;
        return true;
    }
    case KermitPacketStateWaitSeq:
        rx.seq = uint8_t(kermit_unchar(byte) % SequenceModulo);
        rx.sum += byte;
        rx.state = KermitPacketStateWaitType;
        return true;
    case KermitPacketStateWaitType:
        rx.type = byte;
        rx.sum += byte;
        // A packet without data must skip the contents state, which compares sizes only after
        // storing a byte and so would never match a length of 0.
        rx.state = rx.len == 0 ? KermitPacketStateWaitChecksum : KermitPacketStateWaitContents;
        return true;
    case KermitPacketStateWaitContents:
        // Quoting never puts a CR among the data: one here means a lost
        // byte, and the packet is not sound.
        if(byte == EndOfPacket) {
            ROVA_LOG_E(TAG, "Invalid end of packet");
            return fail(kermit);
        }
        rx.contents->push_back(byte);
        rx.sum += byte;
        if(rx.contents->size() == rx.len) rx.state = KermitPacketStateWaitChecksum;
        return true;
    case KermitPacketStateWaitChecksum:
        rx.checksum = byte;
        rx.state = KermitPacketStateWaitEnd;
        return true;
    case KermitPacketStateWaitEnd: {
        if(byte != EndOfPacket) {
            ROVA_LOG_E(TAG, "Invalid end of packet");
            return fail(kermit);
        }
        // The data is moved out and the receiver set back to waiting for a mark before the packet
        // is judged. Contents left in place would make the next length byte fail.
        std::vector<uint8_t> data = std::move(*rx.contents);
        rx.contents.reset();
        rx.state = KermitPacketStateWaitMark;
        if(rx.checksum != kermit_check(rx.sum)) {
            // No NAK from here: the receiver's timeout asks again.
            ROVA_LOG_W(TAG, "Checksum mismatch");
            return true;
        }
        return process(kermit, rx.seq, rx.type, data);
    }
    case KermitPacketStateError:
    default:
        ROVA_LOG_E(TAG, "Error state");
        ROVA_LOG_E(TAG, "Invalid state: %d", int(rx.state));
        return false;
    }
}

} // namespace

Kermit* kermit_alloc(const KermitIo* io, void* context) {
    rova_check(io);
    rova_check(io->src_file_read);
    rova_check(io->comms_send);
    auto* kermit = new Kermit{};
    // The callbacks are copied, so the caller's struct may go away; the context is kept as a
    // pointer and must outlive its use in the callbacks.
    kermit->io = *io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(Kermit* kermit) {
    rova_check(kermit);
    delete kermit;
}

// Brings back the default limits as well, because the last receiver's answer replaced them. A
// finished or failed transfer needs this call before kermit_start, which insists on the idle
// state.
void kermit_reset_state(Kermit* kermit) {
    rova_check(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = KERMIT_DEFAULT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;
    kermit->last_packet.reset();
    kermit->rx = KermitRx{};
    kermit->rx.state = KermitPacketStateWaitMark;
    kermit->file_transfer_state = KermitFileTransferStateIdle;
}

bool kermit_start(Kermit* kermit, uint8_t timeout_seconds) {
    rova_check(kermit);
    rova_check(kermit->file_transfer_state == KermitFileTransferStateIdle);
    // Set before sending, so the state has left Idle even when the send fails, and a new start
    // then needs a reset first.
    kermit->file_transfer_state = KermitFileTransferStateSyncParams;
    return send(kermit, build_normal(kermit, KermitPacketTypeInit, init_data(kermit, timeout_seconds)));
}

bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length) {
    rova_check(kermit);
    rova_check(data);
    rova_check(length);
    // The first failure stops the loop, and the bytes after it are not looked at.
    for(size_t i = 0; i < length; i++)
        if(!feed_byte(kermit, data[i])) return false;
    return true;
}

bool kermit_is_active(const Kermit* kermit) {
    rova_check(kermit);
    // Only Done counts as inactive. An idle object and a failed transfer both report true, so a
    // caller looping on this must also stop when feeding returns false.
    return kermit->file_transfer_state != KermitFileTransferStateDone;
}

KermitFileTransferState kermit_get_state(const Kermit* kermit) {
    rova_check(kermit);
    return kermit->file_transfer_state;
}
