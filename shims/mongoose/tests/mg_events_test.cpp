// The manager's event order, timers and the wake-up from other threads, over
// the host's sockets on the loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mongoose.h"

namespace {

// Reached through fn_data. Accepted connections get the listener's pointer, so a server's Log
// mixes events of the listener and of its connections.
struct Log {
    std::vector<int> events; // Without MG_EV_POLL
    std::string received;
    std::vector<std::string> wakeups;
    bool closed = false;
};

void record(struct mg_connection* c, int ev, void* ev_data) {
    auto* log = (Log*)c->fn_data;
    // Poll and write events depend on timing, so they are left out to keep the sequences
    // comparable.
    if(ev != MG_EV_POLL && ev != MG_EV_WRITE) log->events.push_back(ev);
    if(ev == MG_EV_READ) {
        log->received.append((char*)c->recv.buf, c->recv.len);
        // Marks the bytes as consumed. Otherwise the next read event would append them a second
        // time.
        c->recv.len = 0;
    } else if(ev == MG_EV_WAKEUP) {
        auto* data = (struct mg_str*)ev_data;
        log->wakeups.emplace_back(data->buf, data->len);
    } else if(ev == MG_EV_CLOSE) {
        log->closed = true;
    }
}

// Tests the condition before the deadline and before each poll, so a condition that already holds
// returns true without polling, and one met by the last poll still counts even if time ran out
// during it.
template <typename Cond> bool poll_until(struct mg_mgr* mgr, Cond cond, int limit_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while(!cond()) {
        if(std::chrono::steady_clock::now() > end) return false;
        mg_mgr_poll(mgr, 10);
    }
    return true;
}

std::string url_of(struct mg_connection* listener, const char* scheme) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(mg_ntohs(listener->loc.port));
}

// Accepted connections echo what they get and close once they saw "bye".
void echo(struct mg_connection* c, int ev, void* ev_data) {
    // record() runs first and moves the new bytes from recv into log->received, which is what gets
    // echoed below.
    record(c, ev, ev_data);
    auto* log = (Log*)c->fn_data;
    if(ev == MG_EV_READ) {
        mg_send(c, log->received.data(), log->received.size());
        // Draining lets the queued echo go out before the close; is_closing would not wait for it.
        if(log->received.find("bye") != std::string::npos) c->is_draining = 1;
        // Without this the next read would echo the earlier bytes again.
        log->received.clear();
    }
}

} // namespace

TEST(MongooseEvents, ClientAndServerSeeEventsInOrder) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    Log server, client;
    struct mg_connection* lsn = mg_listen(&mgr, "tcp://127.0.0.1:0", echo, &server);
    ASSERT_NE(lsn, nullptr);
    // The 0 asked for must have been replaced by the real port, or url_of() would build an
    // unusable address.
    ASSERT_NE(lsn->loc.port, 0);
    struct mg_connection* c = mg_connect(&mgr, url_of(lsn, "tcp").c_str(), record, &client);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->is_client);
    // A numeric address resolves at once; the connect completes in a poll
    EXPECT_EQ(client.events, (std::vector<int>{MG_EV_OPEN, MG_EV_RESOLVE}));
    // Sent before the connection is up: the data waits in the send buffer until the connect
    // completes.
    mg_send(c, "hello ", 6);
    mg_printf(c, "%s", "bye");
    ASSERT_TRUE(poll_until(&mgr, [&] { return client.closed; }));
    EXPECT_EQ(client.received, "hello bye");
    EXPECT_EQ(client.events.front(), MG_EV_OPEN);
    EXPECT_EQ(client.events[2], MG_EV_CONNECT);
    EXPECT_EQ(client.events.back(), MG_EV_CLOSE);
    // The listener logs here too but is still open, so this close can only come from the accepted
    // connection.
    ASSERT_TRUE(poll_until(&mgr, [&] { return server.closed; }));
    // OPEN then ACCEPT on the accepted connection, before any data
    ASSERT_GE(server.events.size(), 4u);
    EXPECT_EQ(server.events[0], MG_EV_OPEN); // The listener's own
    EXPECT_EQ(server.events[1], MG_EV_OPEN);
    EXPECT_EQ(server.events[2], MG_EV_ACCEPT);
    EXPECT_EQ(server.events[3], MG_EV_READ);
    EXPECT_EQ(server.events.back(), MG_EV_CLOSE);
    mg_mgr_free(&mgr);
    // Freeing the manager closes the listener too
    EXPECT_EQ(mgr.conns, nullptr);
}

TEST(MongooseEvents, ConnectionsGetIncreasingIds) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    Log a, b;
    struct mg_connection* lsn = mg_listen(&mgr, "tcp://127.0.0.1:0", record, &a);
    struct mg_connection* c1 = mg_connect(&mgr, url_of(lsn, "tcp").c_str(), record, &b);
    struct mg_connection* c2 = mg_connect(&mgr, url_of(lsn, "tcp").c_str(), record, &b);
    // Ids follow the order of creation, whether the connection listens or connects.
    EXPECT_LT(lsn->id, c1->id);
    EXPECT_LT(c1->id, c2->id);
    mg_mgr_free(&mgr);
}

TEST(MongooseEvents, RefusedConnectionReportsErrorThenClose) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    Log unused;
    // Take a free port, then close its listener so nothing answers there
    struct mg_connection* lsn = mg_listen(&mgr, "tcp://127.0.0.1:0", record, &unused);
    // Taken before the poll below, which closes the listener and frees it.
    std::string url = url_of(lsn, "tcp");
    lsn->is_closing = 1;
    // is_closing is only a request; the listener goes away in the next poll.
    mg_mgr_poll(&mgr, 0);
    Log client;
    mg_connect(&mgr, url.c_str(), record, &client);
    ASSERT_TRUE(poll_until(&mgr, [&] { return client.closed; }));
    ASSERT_GE(client.events.size(), 2u);
    // Counted from the end, since events such as open and resolve come first. The size check above
    // keeps the index in range.
    EXPECT_EQ(client.events[client.events.size() - 2], MG_EV_ERROR);
    EXPECT_EQ(client.events.back(), MG_EV_CLOSE);
    mg_mgr_free(&mgr);
}

TEST(MongooseEvents, BadUrlsFailAtOnce) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    // An empty URL yields no connection at all, so no event could report it and the null return is
    // the only sign.
    EXPECT_EQ(mg_connect(&mgr, "", nullptr, nullptr), nullptr);
    EXPECT_EQ(mg_listen(&mgr, "tcp://not-an-address:80", nullptr, nullptr), nullptr);
    Log client;
    mg_connect(&mgr, "tcp://:80", record, &client); // No host
    mg_mgr_poll(&mgr, 0);
    // Here a connection does exist, so the failure arrives as events, in this exact order.
    EXPECT_EQ(client.events, (std::vector<int>{MG_EV_OPEN, MG_EV_ERROR, MG_EV_CLOSE}));
    mg_mgr_free(&mgr);
}

namespace {
struct TimerHits {
    int count = 0;
};
void count_hit(void* arg) {
    ((TimerHits*)arg)->count++;
}
} // namespace

// Time is passed in by hand, so the periods are checked to the millisecond without sleeping. The
// timers live on the stack and are only linked into the list, so they are unlinked before the test
// ends.
TEST(MongooseTimers, RepeatOnceAndRunNow) {
    struct mg_timer* head = nullptr;
    struct mg_timer repeat, once, now;
    TimerHits r, o, n;
    mg_timer_init(&head, &repeat, 100, MG_TIMER_REPEAT, count_hit, &r);
    mg_timer_init(&head, &once, 100, MG_TIMER_ONCE, count_hit, &o);
    mg_timer_init(&head, &now, 100, MG_TIMER_REPEAT | MG_TIMER_RUN_NOW, count_hit, &n);
    mg_timer_poll(&head, 1000); // First look: only RUN_NOW fires
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(n.count, 1);
    // The first look at 1000 set the expiry to 1100, so 1099 is one millisecond too early.
    mg_timer_poll(&head, 1099);
    EXPECT_EQ(r.count, 0);
    mg_timer_poll(&head, 1100);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(n.count, 2);
    mg_timer_poll(&head, 1200);
    mg_timer_poll(&head, 1300);
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(o.count, 1); // Once stays once
    // Far behind: one call, not a burst
    mg_timer_poll(&head, 5000);
    // The repeating timer was due at 1400, so 37 periods up to 5000 had passed, yet the count
    // rises by one only.
    EXPECT_EQ(r.count, 4);
    mg_timer_free(&head, &once);
    mg_timer_free(&head, &repeat);
    mg_timer_free(&head, &now);
    // Unlinking in another order than the timers were added still has to leave an empty list.
    EXPECT_EQ(head, nullptr);
}

TEST(MongooseTimers, ExpiredStartsThePeriodOnFirstLook) {
    uint64_t stamp = 0;
    // A stamp of 0 means not started: the call sets it to now plus the period, 10000 + 3000, and
    // reports false.
    EXPECT_FALSE(mg_timer_expired(&stamp, 3000, 10000));
    EXPECT_EQ(stamp, 13000u);
    EXPECT_FALSE(mg_timer_expired(&stamp, 3000, 12999));
    EXPECT_TRUE(mg_timer_expired(&stamp, 3000, 13000));
    // The next expiry is the old one plus the period, 13000 + 3000.
    EXPECT_EQ(stamp, 16000u);
    // A clock that went back restarts the period instead of waiting for ever
    stamp = 1000000;
    EXPECT_FALSE(mg_timer_expired(&stamp, 3000, 500));
    // 1000000 lies more than one period ahead of 500, so the stamp becomes 500 + 3000.
    EXPECT_EQ(stamp, 3500u);
}

TEST(MongooseTimers, ManagerTimerAutodeleteFreesAfterOneCall) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    TimerHits hits;
    mg_timer_add(&mgr, 1, MG_TIMER_ONCE | MG_TIMER_AUTODELETE, count_hit, &hits);
    ASSERT_TRUE(poll_until(&mgr, [&] { return hits.count == 1; }));
    // The timer was allocated by mg_timer_add; with autodelete it is gone from the list after its
    // single call.
    EXPECT_EQ(mgr.timers, nullptr);
    mg_timer_add(&mgr, 10, MG_TIMER_REPEAT, count_hit, &hits);
    // hits already stands at 1 from the first timer, so this waits for at least two calls of the
    // repeating one.
    ASSERT_TRUE(poll_until(&mgr, [&] { return hits.count >= 3; }));
    mg_mgr_free(&mgr); // Frees the repeating one (ASan checks)
}

TEST(MongooseWakeup, OtherThreadsReachAConnectionById) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    EXPECT_FALSE(mg_wakeup(&mgr, 1, "x", 1)); // No wake-up set up yet
    ASSERT_TRUE(mg_wakeup_init(&mgr));
    Log target, other;
    struct mg_connection* lsn = mg_listen(&mgr, "tcp://127.0.0.1:0", record, &target);
    struct mg_connection* lsn2 = mg_listen(&mgr, "tcp://127.0.0.1:0", record, &other);
    // The senders use a copy of the id and never touch the connection, which belongs to the
    // polling thread.
    unsigned long id = lsn->id;
    constexpr int kThreads = 4, kEach = 50;
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for(int i = 0; i < kEach; i++) {
                std::string msg = std::to_string(t) + ":" + std::to_string(i);
                // A false return means the message was not taken, so the sender tries again until
                // the polling thread has made room.
                while(!mg_wakeup(&mgr, id, msg.data(), msg.size()))
                    std::this_thread::yield();
                sent++;
            }
        });
    }
    mg_wakeup(&mgr, 999999, "nobody", 6); // Unknown ids are dropped
    // Polling comes before the join: senders stuck in their retry loop can only finish while this
    // thread keeps emptying the queue.
    ASSERT_TRUE(poll_until(
        &mgr, [&] { return (int)target.wakeups.size() == kThreads * kEach; }, 20000));
    for(auto& t : threads)
        t.join();
    EXPECT_TRUE(other.wakeups.empty());
    // Per sender, messages arrive in the order sent
    std::vector<int> last(kThreads, -1);
    for(auto& w : target.wakeups) {
        // A message "2:17" is number 17 of thread 2.
        int t = std::stoi(w.substr(0, w.find(':')));
        int i = std::stoi(w.substr(w.find(':') + 1));
        // Expecting exactly the next number catches lost, repeated and swapped messages alike.
        EXPECT_EQ(i, last[t] + 1) << w;
        last[t] = i;
    }
    (void)lsn2;
    mg_mgr_free(&mgr);
}

TEST(MongooseWakeup, WakesABlockedPollPromptly) {
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    ASSERT_TRUE(mg_wakeup_init(&mgr));
    Log target;
    struct mg_connection* lsn = mg_listen(&mgr, "tcp://127.0.0.1:0", record, &target);
    mg_mgr_poll(&mgr, 0);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mg_wakeup(&mgr, lsn->id, "ping", 4);
    });
    // One long poll: the nudge must end it well before its 20 s
    auto start = std::chrono::steady_clock::now();
    while(target.wakeups.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        mg_mgr_poll(&mgr, 20000);
    }
    // Joined before the checks, as a failed ASSERT leaves the function and a thread must not be
    // joinable by then.
    sender.join();
    // Less than the 20 seconds of one poll, so passing shows the wake-up ended it and not the
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_EQ(target.wakeups.size(), 1u);
    EXPECT_EQ(target.wakeups[0], "ping");
    mg_mgr_free(&mgr);
}
