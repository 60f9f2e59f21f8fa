// The service against a scripted co-processor on the TlsCrypto channel: the
// request bytes and ids, matching answers by type and id, the refusals of
// answers that do not fit, and the frames the receive side drops.
#include "../tls_crypto_internal.h"
#include "tls_crypto/testing/tls_crypto_test_support.h"

#include "rova/testing/log_capture.h"

#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Runs the service's public calls against a fake peer whose replies each test chooses. The fixture
// starts the service and registers ScriptedPeer on the channel; a call then sends a request, the
// handler records it and runs the current script, and the script's frames come back through the
// service's receive callback. Tests set the script before calling and read the recorded requests
// afterwards. A request is recorded before its script runs, so it is in the list by the time an
// answered call returns.
constexpr uint8_t Channel = IntercomChannelIdTlsCrypto;

// The peer's handler: keeps every request and answers through `script`.
struct ScriptedPeer {
    // Guards both fields below, which the test body and the peer's handler use at the same time.
    std::mutex mutex;
    std::vector<TlsCryptoRequest> requests;
    std::function<void(Coprocessor&, const TlsCryptoRequest&)> script;

    static void receive(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context) {
        auto* self = static_cast<ScriptedPeer*>(context);
        if(record.size() != sizeof(TlsCryptoRequest)) {
            ADD_FAILURE() << "request of " << record.size() << " bytes";
            return;
        }
        TlsCryptoRequest request;
        memcpy(&request, record.data(), sizeof(request));
        // The script is copied out and run with the mutex released. It may sleep, as in the busy
        // test, and the test body must still be able to call seen() meanwhile.
        std::function<void(Coprocessor&, const TlsCryptoRequest&)> script;
        {
            std::lock_guard lock(self->mutex);
            self->requests.push_back(request);
            script = self->script;
        }
        if(script) script(coprocessor, request);
    }
    // Hands out a copy, so the caller can inspect it while further requests are being recorded.
    std::vector<TlsCryptoRequest> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

// Builds a reply that matches the request's type and id. The status stays zero, which the service
// passes on as TlsCryptoStatusOk, so a test that wants a failure sets it afterwards.
TlsCryptoResponse answer_to(const TlsCryptoRequest& request, uint8_t fill, uint32_t length) {
    TlsCryptoResponse response{};
    response.type = request.type;
    response.id = request.id;
    if(request.type == TlsCryptoRequestTypeGetCertificate) {
        // The fill is clamped to the field while the length is stored as given: for 801, 800 bytes
        // are written and the reply still claims 801. That lets the length test send impossible
        // lengths without overrunning its own struct.
        memset(response.get_certificate.certificate.bytes, fill, std::min<size_t>(length, 800));
        response.get_certificate.certificate.length = length;
    } else {
        memset(response.sign_message.signature.bytes, fill, std::min<size_t>(length, 80));
        response.sign_message.signature.length = length;
    }
    return response;
}

// True says only that the frame was sent, not that the service kept it: the drop test asserts true
// for frames that are then discarded.
bool send_response(Coprocessor& coprocessor, const TlsCryptoResponse& response) {
    std::array<uint8_t, sizeof(response)> bytes;
    memcpy(bytes.data(), &response, sizeof(response));
    return coprocessor.send(Channel, bytes);
}

class TlsCryptoExchangeTest : public testing::Test {
  protected:
    void SetUp() override {
        tls_crypto = tls_crypto_test_start();
        peer().set_handler(Channel, ScriptedPeer::receive, &scripted);
    }
    void TearDown() override {
        // The handler's context points into this fixture, which is destroyed after TearDown, so it
        // must be detached first.
        peer().set_handler(Channel, nullptr, nullptr);
    }
    static Coprocessor& peer() {
        return Coprocessor::install();
    }
    // Takes effect from the next request; a script already running goes on with its own copy.
    void set_script(std::function<void(Coprocessor&, const TlsCryptoRequest&)> script) {
        std::lock_guard lock(scripted.mutex);
        scripted.script = std::move(script);
    }

    ScriptedPeer scripted;
    TlsCrypto* tls_crypto = nullptr;
};

TEST_F(TlsCryptoExchangeTest, RequestsCarryTheirFieldsAndConsecutiveIds) {
    set_script([](Coprocessor& coprocessor, const TlsCryptoRequest& request) {
        send_response(coprocessor,
                      answer_to(request, 0xC5, request.type == TlsCryptoRequestTypeSignMessage ? 71 : 412));
    });
    TlsCryptoCertificate certificate{};
    ASSERT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdIntermediate, &certificate), TlsCryptoStatusOk);
    EXPECT_EQ(certificate.length, 412u);
    EXPECT_EQ(certificate.bytes[0], 0xC5);
    // Index 411 is the last byte of a 412-byte certificate, so this shows that the whole length
    // was copied and not just its start.
    EXPECT_EQ(certificate.bytes[411], 0xC5);

    std::vector<uint8_t> data(TLS_CRYPTO_MESSAGE_SIZE);
    for(size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i);
    TlsCryptoSignature signature{};
    ASSERT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, data.data(), data.size(), &signature),
              TlsCryptoStatusOk);
    EXPECT_EQ(signature.length, 71u);
    EXPECT_EQ(signature.bytes[70], 0xC5);

    auto requests = scripted.seen();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].type, TlsCryptoRequestTypeGetCertificate);
    EXPECT_EQ(requests[0].get_certificate.key_id, TlsCryptoKeyIdIntermediate);
    EXPECT_EQ(requests[1].type, TlsCryptoRequestTypeSignMessage);
    EXPECT_EQ(requests[1].sign_message.key_id, TlsCryptoKeyIdDevice);
    EXPECT_EQ(requests[1].sign_message.message.length, 800u);
    EXPECT_EQ(memcmp(requests[1].sign_message.message.bytes, data.data(), data.size()), 0);
    // The casts keep the comparison in 16 bits, where the id wraps: 65535 is followed by 0, not by
    // 65536.
    EXPECT_EQ(uint16_t(requests[1].id), uint16_t(requests[0].id + 1));
}

TEST_F(TlsCryptoExchangeTest, OnlyTheAnswerOfMatchingTypeAndIdCounts) {
    // Before the real answer: one for the previous id, one of the other
    // type with the right id; both are passed by.
    set_script([](Coprocessor& coprocessor, const TlsCryptoRequest& request) {
        TlsCryptoRequest stale = request;
        // The cast makes the stale id of request 0 into 65535. In the second round this is the id
        // of the round before, one that was really in use.
        stale.id = uint16_t(request.id - 1);
        send_response(coprocessor, answer_to(stale, 0x11, 5));
        TlsCryptoRequest other = request;
        other.type = request.type == TlsCryptoRequestTypeGetCertificate ? TlsCryptoRequestTypeSignMessage
                                                                        : TlsCryptoRequestTypeGetCertificate;
        // The fills and lengths of the decoys (0x11 with 5, 0x22 with 6) differ from those of the
        // real answer, so taking either one would show in the checks below.
        send_response(coprocessor, answer_to(other, 0x22, 6));
        send_response(coprocessor, answer_to(request, 0x33, 300));
    });
    for(int round = 0; round < 2; round++) {
        TlsCryptoCertificate certificate{};
        ASSERT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate), TlsCryptoStatusOk);
        EXPECT_EQ(certificate.length, 300u);
        EXPECT_EQ(certificate.bytes[0], 0x33);
    }
    // A status from the matching answer is the caller's, and logged.
    LogCapture log;
    set_script([](Coprocessor& coprocessor, const TlsCryptoRequest& request) {
        // Length 0 passes the service's length check, so the status set here is what reaches the
        // caller and not a refusal by the service.
        TlsCryptoResponse response = answer_to(request, 0, 0);
        response.status = TlsCryptoStatusErrorInternal;
        send_response(coprocessor, response);
    });
    uint8_t byte = 7;
    TlsCryptoSignature signature{};
    EXPECT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, &byte, 1, &signature), TlsCryptoStatusErrorInternal);
    // The number is looked up because the log line carries the request's id. The service logs
    // before it wakes the caller, so the text is already there when the sign call returns.
    const uint16_t id = scripted.seen().back().id;
    EXPECT_NE(log.text().find("SignMessage (" + std::to_string(id) + ") failed with error: 2"), std::string::npos)
        << log.text();
}

TEST_F(TlsCryptoExchangeTest, SilenceAndStaleAnswersEndInTimeout) {
    // Only answers to other ids arrive: after the last, one second without
    // any ends the wait.
    set_script([](Coprocessor& coprocessor, const TlsCryptoRequest& request) {
        TlsCryptoRequest stale = request;
        stale.id = uint16_t(request.id + 100);
        send_response(coprocessor, answer_to(stale, 0x44, 10));
    });
    TlsCryptoCertificate certificate{};
    // A marker value: after the time-out it must still be there, since the service writes the
    // output only for a matching answer.
    certificate.length = 12345;
    uint32_t start = rova_get_tick();
    EXPECT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate), TlsCryptoStatusErrorTimeout);
    // The unsigned difference stays right even if the tick counter wraps between the two readings.
    EXPECT_GE(rova_get_tick() - start, rova_ms_to_ticks(1000));
    EXPECT_EQ(certificate.length, 12345u);

    // The late real answer of a silent request does not satisfy the next.
    set_script(nullptr);
    EXPECT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate), TlsCryptoStatusErrorTimeout);
    // With no script the peer only records, so this is the request that went unanswered. It is
    // captured by value below to be answered during the next call.
    const TlsCryptoRequest late = scripted.seen().back();
    set_script([late](Coprocessor& coprocessor, const TlsCryptoRequest& request) {
        send_response(coprocessor, answer_to(late, 0x55, 20));
        send_response(coprocessor, answer_to(request, 0x66, 30));
    });
    ASSERT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate), TlsCryptoStatusOk);
    EXPECT_EQ(certificate.length, 30u);
    EXPECT_EQ(certificate.bytes[0], 0x66);
}

TEST_F(TlsCryptoExchangeTest, LengthsAboveTheirFieldsAreInternalErrors) {
    struct Case {
        bool sign;
        uint32_t length;
        TlsCryptoStatus expected;
    };
    // Each limit is tried at its last good value and one above, 800 and 801 for certificates, 80
    // and 81 for signatures. The largest 32-bit value would expose a check that is done in signed
    // arithmetic.
    const Case cases[] = {
        {false, 800, TlsCryptoStatusOk},
        {false, 801, TlsCryptoStatusErrorInternal},
        {false, 0xFFFFFFFF, TlsCryptoStatusErrorInternal},
        {true, 80, TlsCryptoStatusOk},
        {true, 81, TlsCryptoStatusErrorInternal},
    };
    for(const Case& c : cases) {
        // The case is captured by value because the script stays installed after the loop variable
        // is gone.
        set_script([c](Coprocessor& coprocessor, const TlsCryptoRequest& request) {
            send_response(coprocessor, answer_to(request, 0x77, c.length));
        });
        uint32_t length = 0;
        if(c.sign) {
            uint8_t byte = 1;
            TlsCryptoSignature signature{};
            EXPECT_EQ(tls_crypto_sign(tls_crypto, TlsCryptoKeyIdDevice, &byte, 1, &signature), c.expected) << c.length;
            length = signature.length;
        } else {
            TlsCryptoCertificate certificate{};
            EXPECT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate), c.expected)
                << c.length;
            length = certificate.length;
        }
        // A refused answer leaves the caller's output as it was.
        EXPECT_EQ(length, c.expected == TlsCryptoStatusOk ? c.length : 0u) << c.length;
    }
}

TEST_F(TlsCryptoExchangeTest, ReceiveSideDropsOddFramesAndAFullQueue) {
    LogCapture log;
    // A frame of another size is no answer.
    std::vector<uint8_t> odd(100, 0);
    ASSERT_TRUE(peer().send(Channel, odd));
    // The receive side works independently of the test body, so the log is polled rather than read
    // once.
    ASSERT_TRUE(wait_for([&] { return log.text().find("Dropping a frame of 100 bytes") != std::string::npos; }));

    // With no request in flight the first answer waits in the queue; the
    // second is dropped after the queue's 100 ms.
    TlsCryptoRequest nobody{};
    // The zeroed type equals GetCertificate, the same as the request made at the end, so only the
    // id tells this stray answer from the real one.
    nobody.id = 0xBEEF;
    ASSERT_TRUE(send_response(peer(), answer_to(nobody, 0x01, 1)));
    ASSERT_TRUE(send_response(peer(), answer_to(nobody, 0x02, 2)));
    // Waiting for this line also makes sure that the second answer has given up its place before
    // the real request starts; only the first is left in the one-slot queue.
    ASSERT_TRUE(wait_for([&] { return log.text().find("Dropping response") != std::string::npos; }));

    // The queued stray answer is passed by and the service still works.
    set_script([](Coprocessor& coprocessor, const TlsCryptoRequest& request) {
        send_response(coprocessor, answer_to(request, 0x09, 9));
    });
    TlsCryptoCertificate certificate{};
    ASSERT_EQ(tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate), TlsCryptoStatusOk);
    EXPECT_EQ(certificate.length, 9u);
}

TEST_F(TlsCryptoExchangeTest, BusyServiceTimesOutWithoutSending) {
    // Stray answers every 300 ms for 1.5 s keep the service on the first
    // request (then one second of silence ends it); later requests are
    // answered at once.
    set_script([](Coprocessor& coprocessor, const TlsCryptoRequest& request) {
        // The flag must be static: receive copies the script for each request, so a flag kept
        // inside the lambda would be lost with the copy.
        static bool held = false;
        if(!held) {
            held = true;
            TlsCryptoRequest stray = request;
            stray.id = uint16_t(request.id + 1000);
            for(int i = 0; i < 5; i++) {
                // Each stray arrives within the service's one-second wait and starts it anew. The
                // last comes at about 1500 ms, so the first request ends at about 2500 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                send_response(coprocessor, answer_to(stray, 0, 1));
            }
            return;
        }
        send_response(coprocessor, answer_to(request, 0x42, 42));
    });
    std::array<TlsCryptoStatus, 3> statuses{};
    auto call = [&](size_t i) {
        // The index is captured by value, as the returned closure outlives this call; the statuses
        // are shared by reference and read only after their worker has finished.
        return [&, i] {
            TlsCryptoCertificate certificate{};
            statuses[i] = tls_crypto_get_certificate(tls_crypto, TlsCryptoKeyIdDevice, &certificate);
        };
    };
    Worker first(call(0));
    // Once the peer has seen the request, the service has taken its message off the API queue, so
    // the slot is free for the second caller.
    ASSERT_TRUE(wait_for([&] { return scripted.seen().size() == 1; }));
    Worker second(call(1));
    // The second message must hold the only slot before the third caller starts, or the two could
    // change places.
    ASSERT_TRUE(wait_for([&] { return rova_message_queue_get_count(tls_crypto->api_queue) == 1; }));
    // The queue stays taken for more than the third caller's second.
    Worker third(call(2));
    // The third caller gives up after 1000 ms, while the first request keeps the service busy
    // until about 2500 ms.
    ASSERT_TRUE(third.wait_finished());
    EXPECT_EQ(statuses[2], TlsCryptoStatusErrorTimeout);
    ASSERT_TRUE(first.wait_finished());
    ASSERT_TRUE(second.wait_finished());
    EXPECT_EQ(statuses[0], TlsCryptoStatusErrorTimeout);
    EXPECT_EQ(statuses[1], TlsCryptoStatusOk);
    // The one that could not queue never reached the channel.
    EXPECT_EQ(scripted.seen().size(), 2u);
}

TEST(TlsCryptoChecks, BadArgumentsStopTheSystem) {
    // Refused before anything is queued: the object need not be running.
    TlsCrypto any{};
    // One byte more than the limit, so the call with 801 has a real buffer behind it and only the
    // length is at fault.
    uint8_t data[801] = {};
    TlsCryptoSignature signature{};
    TlsCryptoCertificate certificate{};
    EXPECT_DEATH(tls_crypto_sign(&any, TlsCryptoKeyIdDevice, data, 801, &signature), "");
    EXPECT_DEATH(tls_crypto_sign(&any, TlsCryptoKeyIdDevice, data, 0, &signature), "");
    // Key id 2 is neither the intermediate nor the device key.
    EXPECT_DEATH(tls_crypto_get_certificate(&any, 2, &certificate), "");
}

} // namespace
