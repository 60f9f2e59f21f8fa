// The "netstat" command over the running stack: options, the pool table and
// the connection table of real control blocks on the loopback interface.
#include "../netstat_cli.h"
#include "../network_internal.h"
#include "network/testing/network_test_support.h"

#include "cli/testing/command_output.h"

#include <lwip/def.h>
#include <lwip/sockets.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the netstat command against the live stack and compares its terminal output with exact
// text, escape sequences included. Single runs go through netstat(), which returns what the
// command printed; the continuous case drives a pipe itself, because it must read and send Ctrl+C
// while the command is still running. Tests call network_test_start first, and the connection test
// opens real sockets, then builds the expected rows from the ports lwIP picked.
const std::string help_text = "Usage: netstat [options]\r\n"
                              "Print network stack state.\r\n"
                              "Options:\r\n"
                              "  -c, --continuous    Continuous output mode (refresh every 1s)\r\n"
                              "  -s, --stats         Show lwIP buffer statistics\r\n"
                              "  -h, --help          Show this help message\r\n";

// The thread that runs the command gets its netconn semaphore just before the entry point and
// gives it back right after, so repeated runs leave none behind.
std::string netstat(const char* args) {
    return cli_command_output(
        [](PipeSide* pipe, RovaString* text, void* context) {
            network_init_current_thread();
            netstat_cli_command_entry(pipe, text, context);
            network_deinit_current_thread();
        },
        args);
}

// "%-22s" of an address.
std::string column(const std::string& text) {
    return text + std::string(text.size() < 22 ? 22 - text.size() : 0, ' ');
}

// Takes the port in host order and stores it in network order; 0x7F000001 is 127.0.0.1. Port 0
// lets lwIP choose a free port at bind.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(port);
    address.sin_addr.s_addr = lwip_htonl(0x7F000001);
    return address;
}

// Works for the listener bound to port 0 and for the client, whose port is assigned during
// connect.
uint16_t local_port(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    EXPECT_EQ(lwip_getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return lwip_ntohs(address.sin_port);
}

TEST(NetstatCommand, HelpAndUnknownOptions) {
    network_test_start();
    EXPECT_EQ(netstat("-h"), help_text);
    EXPECT_EQ(netstat("--help"), help_text);
    EXPECT_EQ(netstat("-x"), "Unknown argument: -x\r\n" + help_text);
    // Reading stops at the unknown word: what follows is not looked at.
    EXPECT_EQ(netstat("-s --bogus -c"), "Unknown argument: --bogus\r\n" + help_text);
}

TEST(NetstatCommand, PoolTableShowsTheCounters) {
    network_test_start();
    const std::string output = netstat("--stats");
    const std::string header = "Pool                   Used  Total Watermark Errors  %Util\033[0K\r\n";
    ASSERT_EQ(output.substr(0, header.size()), header);
    // The watermark keeps the highest use so far, so this row holds only while nothing in the
    // process has drawn from PBUF_POOL.
    EXPECT_NE(output.find("PBUF_POOL                 0    128         0      0      0\033[0K\r\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("\r\nNETCONN "), std::string::npos);
    EXPECT_NE(output.find("\r\nSYS_TIMEOUT "), std::string::npos);

    // Usage is the integer percentage; a pool of size 0 shows 0.
    const NetworkPoolStat rows[] = {{"NETCONN", 109, 128, 120, 3}, {"EMPTY", 0, 0, 0, 0}};
    // 109 * 100 / 128 is 85.16, shown as 85.
    EXPECT_EQ(netstat_pool_rows(rows), "NETCONN                 109    128       120      3     85\033[0K\r\n"
                                       "EMPTY                     0      0         0      0      0\033[0K\r\n");
}

TEST(NetstatCommand, ConnectionTableListsTcpAndUdpBlocks) {
    network_test_start();
    int server = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    ASSERT_EQ(lwip_bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(lwip_listen(server, 2), 0);
    const uint16_t server_port = local_port(server);

    int client = lwip_socket(AF_INET, SOCK_STREAM, 0);
    address = loopback(server_port);
    // lwIP's worker completes the handshake against the listen backlog, so connecting before
    // accepting on the same thread does not deadlock.
    ASSERT_EQ(lwip_connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    int accepted = lwip_accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    const uint16_t client_port = local_port(client);

    int udp = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // The address stays zero, meaning any interface, which the table prints as "*".
    any.sin_port = lwip_htons(5353);
    ASSERT_EQ(lwip_bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);

    // All four sockets must still be open here, since the table shows the control blocks as they
    // are at this moment.
    const std::string output = netstat("");
    const std::string server_end = "127.0.0.1:" + std::to_string(server_port);
    const std::string client_end = "127.0.0.1:" + std::to_string(client_port);
    // Both ends of the connection live in this stack, so it appears twice with local and foreign
    // swapped. The UDP row ends without a state.
    const std::string rows[] = {
        "Proto  Recv-Q Send-Q Local Address          Foreign Address        State\033[0K\r\n",
        "TCP    0      0      " + column(server_end) + " " + column("*:*") + " LISTEN\033[0K\r\n",
        "TCP    0      0      " + column(server_end) + " " + column(client_end) + " ESTABLISHED\033[0K\r\n",
        "TCP    0      0      " + column(client_end) + " " + column(server_end) + " ESTABLISHED\033[0K\r\n",
        "UDP    0      0      " + column("*:5353") + " " + column("*:*") + "\033[0K\r\n",
    };
    // Each row is searched for on its own, so unrelated control blocks in the table do no harm.
    for(const std::string& row : rows)
        EXPECT_NE(output.find(row), std::string::npos) << row << "\nin\n" << output;
    EXPECT_EQ(output.find(rows[0]), 0u);
    // Listening blocks come before the active ones.
    EXPECT_LT(output.find(rows[1]), output.find(rows[2]));

    lwip_close(udp);
    lwip_close(accepted);
    lwip_close(client);
    lwip_close(server);
}

// Refreshed every second, each time from the top of the screen, until
// Ctrl+C arrives on the command's pipe.
TEST(NetstatCommand, ContinuousUntilCtrlC) {
    network_test_start();
    PipeSideBundle pipe = pipe_alloc(4096, 1);
    Worker command([&] {
        network_init_current_thread();
        // Sends the command's standard output into the pipe, where the test reads it from the
        // other side.
        pipe_install_as_stdio(pipe.bobs_side);
        RovaString* args = rova_string_alloc_set_str("-c -s");
        netstat_cli_command_entry(pipe.bobs_side, args, nullptr);
        rova_string_free(args);
        network_deinit_current_thread();
    });

    std::string screen;
    // Counts refreshes by the cursor-home sequence that opens each one.
    auto refreshes = [&] {
        size_t count = 0;
        for(size_t at = screen.find("\033[1;1H"); at != std::string::npos; at = screen.find("\033[1;1H", at + 1))
            count++;
        return count;
    };
    // Drains the pipe on each poll, asking for no more than is waiting so the receive does not
    // block. Two refreshes prove that the command loops.
    ASSERT_TRUE(wait_for([&] {
        char buffer[512];
        while(size_t available = pipe_bytes_available(pipe.alices_side)) {
            size_t got = pipe_receive(pipe.alices_side, buffer, std::min(sizeof(buffer), available));
            screen.append(buffer, got);
        }
        return refreshes() >= 2;
    }));
    EXPECT_FALSE(command.finished());
    pipe_send(pipe.alices_side, "\x03", 1);
    // The worker still uses its pipe side until it ends, so both sides are freed only after this
    // wait.
    ASSERT_TRUE(command.wait_finished());
    EXPECT_EQ(screen.find("\033[1;1HPool "), 0u);
    // Erasing below the last row before going home removes leftovers of a longer earlier screen.
    EXPECT_NE(screen.find("\033[0J\033[1;1HPool "), std::string::npos);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

} // namespace
