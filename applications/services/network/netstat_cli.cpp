// The "netstat" command.
#include "netstat_cli.h"

#include "network_internal.h"

#include "text/args.h"
#include "rova/rova.h"

#include <lwip/ip_addr.h>
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Prints lwIP's connections or its pool counters as fixed-width tables, once or repainted in
// place. The entry point reads the options and picks a table; each table's data is gathered under
// lwIP's core lock and printed only after the lock is released, so slow terminal output does not
// hold up the network stack. Rows end with an erase-to-end-of-line code, which the repainting
// relies on.
constexpr uint32_t kRefreshMs = 1000;

constexpr const char* help_lines[] = {
    "Usage: netstat [options]",
    "Print network stack state.",
    "Options:",
    "  -c, --continuous    Continuous output mode (refresh every 1s)",
    "  -s, --stats         Show lwIP buffer statistics",
    "  -h, --help          Show this help message",
};

// Indexed by lwIP's enum tcp_state, so the order must follow it: 0 is CLOSED, 4 is ESTABLISHED, 10
// is TIME-WAIT.
constexpr const char* tcp_state_names[] = {
    "CLOSED",     "LISTEN",     "SYN-SENT", "SYN-RECEIVED", "ESTABLISHED", "FIN-WAIT-1",
    "FIN-WAIT-2", "CLOSE-WAIT", "CLOSING",  "LAST-ACK",     "TIME-WAIT",
};

struct Options {
    bool continuous = false;
    bool stats = false;
    bool help = false;
};

// snprintf returns the length the whole row would have had, not what it wrote. The clamp keeps the
// append inside the buffer: a row of 200 characters adds its first 159.
template <typename... Args> void append_format(std::string& out, const char* format, Args... args) {
    char row[160];
    int length = snprintf(row, sizeof(row), format, args...);
    if(length > 0) out.append(row, std::min<size_t>(size_t(length), sizeof(row) - 1));
}

Options read_options(RovaString* args) {
    Options options;
    RovaString* word = rova_string_alloc();
    while(args_read_string_and_trim(args, word)) {
        std::string_view text = rova_string_get_cstr(word);
        if(text == "-c" || text == "--continuous") {
            options.continuous = true;
        } else if(text == "-s" || text == "--stats") {
            options.stats = true;
        } else if(text == "-h" || text == "--help") {
            options.help = true;
        } else {
            printf("Unknown argument: %s\r\n", rova_string_get_cstr(word));
            // An unknown word ends the parsing and falls back to the help text, whatever options
            // came before it.
            options.help = true;
            break;
        }
    }
    rova_string_free(word);
    return options;
}

// A null or unspecified address and a port of 0 each show as an asterisk: a socket on any address
// at port 80 gives "*:80", an unconnected peer "*:*".
std::string format_endpoint(const ip_addr_t* address, uint16_t port) {
    char text[IPADDR_STRLEN_MAX] = "*";
    if(address && !ip_addr_isany(address)) ipaddr_ntoa_r(address, text, sizeof(text));
    std::string endpoint = text;
    if(port == 0) return endpoint + ":*";
    return endpoint + ":" + std::to_string(port);
}

// Counts sequence space rather than payload alone: SYN and FIN take up a number of their own, so a
// FIN segment with 100 bytes counts as 101. The list belongs to the stack, so the core lock must
// be held during the walk.
unsigned long segment_bytes(const struct tcp_seg* seg) {
    unsigned long bytes = 0;
    for(; seg; seg = seg->next) {
        bytes += seg->len;
        if(TCPH_FLAGS(seg->tcphdr) & (TCP_SYN | TCP_FIN)) bytes += 1;
    }
    return bytes;
}

const char* tcp_state_name(unsigned state) {
    return state < std::size(tcp_state_names) ? tcp_state_names[state] : "UNKNOWN";
}

void append_tcp_row(std::string& out, const struct tcp_pcb* pcb) {
    unsigned long receive_queue = 0;
    unsigned long send_queue = 0;
    std::string local = format_endpoint(&pcb->local_ip, pcb->local_port);
    std::string foreign = "*:*";
    // A socket that is only bound is still CLOSED: it has no peer or queues, so it keeps the "*:*"
    // and the zeros set above.
    if(pcb->state != CLOSED) {
        foreign = format_endpoint(&pcb->remote_ip, pcb->remote_port);
#if TCP_QUEUE_OOSEQ
        receive_queue = segment_bytes(pcb->ooseq);
#endif
        // Data the application's receive callback turned down waits here and is added to the
        // out-of-order segments.
        if(pcb->refused_data) receive_queue += pcb->refused_data->tot_len;
        // Bytes not yet sent and bytes sent but not yet acknowledged both still occupy the send
        // queue.
        send_queue = segment_bytes(pcb->unsent) + segment_bytes(pcb->unacked);
    }
    append_format(out, "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", receive_queue, send_queue, local.c_str(),
                  foreign.c_str(), tcp_state_name(pcb->state));
}

// The listening list holds the smaller listen control blocks: only the
// fields they share with a full one are read for it.
void append_listen_row(std::string& out, const struct tcp_pcb_listen* pcb) {
    unsigned long pending = 0;
#if TCP_LISTEN_BACKLOG
    // For a listener the receive column holds the connections not yet accepted.
    pending = pcb->accepts_pending;
#endif
    std::string local = format_endpoint(&pcb->local_ip, pcb->local_port);
    append_format(out, "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", pending, 0UL, local.c_str(), "*:*",
                  tcp_state_name(pcb->state));
}

} // namespace

// The connection table's rows. The caller holds the core lock.
std::string netstat_connection_rows() {
    std::string rows;
    for(const struct tcp_pcb_listen* pcb = tcp_listen_pcbs.listen_pcbs; pcb; pcb = pcb->next)
        append_listen_row(rows, pcb);
    // These three lists hold full control blocks and can share one row function; listeners have a
    // smaller type and are walked separately above.
    for(struct tcp_pcb* const* list : {&tcp_bound_pcbs, &tcp_active_pcbs, &tcp_tw_pcbs}) {
        for(const struct tcp_pcb* pcb = *list; pcb; pcb = pcb->next)
            append_tcp_row(rows, pcb);
    }
    for(const struct udp_pcb* pcb = udp_pcbs; pcb; pcb = pcb->next) {
        std::string local = format_endpoint(&pcb->local_ip, pcb->local_port);
        std::string remote = format_endpoint(&pcb->remote_ip, pcb->remote_port);
        append_format(rows, "UDP    %-6lu %-6lu %-22s %-22s\033[0K\r\n", 0UL, 0UL, local.c_str(), remote.c_str());
    }
    return rows;
}

std::string netstat_pool_rows(std::span<const NetworkPoolStat> pools) {
    std::string rows;
    for(const NetworkPoolStat& pool : pools) {
        // The product is widened to 64 bits because a count above 42,949,672 times 100 would
        // overflow 32. The division rounds down, so 110 of 128 shows 85, and an empty pool shows 0
        // instead of dividing by zero.
        unsigned long usage = pool.total ? uint64_t(pool.used) * 100 / pool.total : 0;
        append_format(rows, "%-20s %6u %6u %9u %6hu %6lu\033[0K\r\n", pool.name, unsigned(pool.used),
                      unsigned(pool.total), unsigned(pool.max), static_cast<unsigned short>(pool.err), usage);
    }
    return rows;
}

namespace {

void print_pool_table() {
    printf("%-20s %6s %6s %9s %6s %6s\033[0K\r\n", "Pool", "Used", "Total", "Watermark", "Errors", "%Util");
    // Sized to the full pool count before the lock is taken, so the copy fills every entry and no
    // allocation happens under the lock.
    std::vector<NetworkPoolStat> pools(network_pool_count());
    LOCK_TCPIP_CORE();
    network_pool_stats(pools);
    UNLOCK_TCPIP_CORE();
    printf("%s", netstat_pool_rows(pools).c_str());
}

void print_connection_table() {
    printf("%-6s %-6s %-6s %-22s %-22s %s\033[0K\r\n", "Proto", "Recv-Q", "Send-Q", "Local Address", "Foreign Address",
           "State");
    LOCK_TCPIP_CORE();
    std::string rows = netstat_connection_rows();
    UNLOCK_TCPIP_CORE();
    printf("%s", rows.c_str());
}

void print_table(const Options& options) {
    if(options.stats)
        print_pool_table();
    else
        print_connection_table();
}

} // namespace

void netstat_cli_command_entry(PipeSide* pipe, RovaString* args, void*) {
    Options options = read_options(args);
    if(options.help) {
        for(const char* line : help_lines)
            printf("%s\r\n", line);
        return;
    }
    if(!options.continuous) {
        print_table(options);
        return;
    }
    // The pipe is checked once per round, so Ctrl+C may take about one refresh period to act.
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        // Moves the cursor home without clearing the screen, which avoids flicker: new rows
        // overwrite the old ones and each erases its own tail.
        printf("\033[1;1H");
        print_table(options);
        // Clears what is left below when this table has fewer rows than the previous one.
        printf("\033[0J");
        // The last output has no line end, so it could otherwise sit in the buffer during the
        // delay.
        fflush(stdout);
        rova_delay_ms(kRefreshMs);
    }
}
