// The receiving side of a Kermit transfer, as the co-processor's ROM
// bootloader runs it: one file, type-1 block checks, control-prefix
// quoting, long packets, no windows. It answers every sound packet with an
// ACK, a damaged or missing one with a NAK of the packet it expects, and a
// repeat of the last packet with its ACK again.
//
// One thread feeds it; `send` is called on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class KermitReceiver {
  public:
    using Send = std::function<void(std::span<const uint8_t> packet)>;
    struct Limits {
        uint32_t max_length = 94;        // of a normal packet's LEN
        uint32_t max_long_length = 9024; // of a long packet's extended length
    };
    enum class Result : uint8_t { Receiving, Done, Failed };

    explicit KermitReceiver(Send send) : KermitReceiver(std::move(send), Limits{}) {}
    KermitReceiver(Send send, Limits limits);

    void feed(std::span<const uint8_t> bytes);
    // Nothing came for the sender's timeout: asks for the expected packet.
    void timeout();

    Result result() const {
        return result_;
    }
    const std::vector<uint8_t>& file() const {
        return file_;
    }
    const std::string& file_name() const {
        return file_name_;
    }
    // Why the transfer failed, for the bootloader's log.
    const std::string& error() const {
        return error_;
    }

  private:
    enum class Stage : uint8_t { Mark, Len, Seq, Type, LenX1, LenX2, HeaderCheck, Data, Check };

    void take(uint8_t byte);
    void packet_done();
    void handle(uint8_t type, const std::vector<uint8_t>& data);
    void reply(uint8_t type, uint8_t seq, const std::vector<uint8_t>& data);
    void fail(const std::string& why);
    std::vector<uint8_t> decode(const std::vector<uint8_t>& data);
    std::vector<uint8_t> own_parameters() const;

    Send send_;
    Limits limits_;
    uint32_t negotiated_long_ = 0; // 0 until the Send-Init: no long packets
    Result result_ = Result::Receiving;
    std::vector<uint8_t> file_;
    std::string file_name_;
    std::string error_;
    uint8_t expected_ = 0;
    std::vector<uint8_t> last_reply_;

    Stage stage_ = Stage::Mark;
    uint32_t length_ = 0; // data bytes still to come
    uint32_t sum_ = 0;
    uint32_t header_sum_ = 0;
    uint8_t lenx1_ = 0;
    uint8_t seq_ = 0;
    uint8_t type_ = 0;
    bool long_ = false;
    std::vector<uint8_t> data_;
};
