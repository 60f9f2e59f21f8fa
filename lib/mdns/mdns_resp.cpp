// The mDNS responder: records built per interface from its host name and
// services, answers to the questions that match them, probing of the host
// name and announcements. Runs under lwIP's core lock (its timers and
// receive callback on the lwIP thread).
#include "mdns/mdns_resp.h"

#include <lwip/igmp.h>
#include <lwip/ip_addr.h>
#include <lwip/pbuf.h>
#include <lwip/timeouts.h>
#include <lwip/udp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns incoming DNS packets and lwIP timers into outgoing mDNS packets, with the state of each
// interface kept in `hosts`. A new, renamed or conflicting name enters probe_start; probe_step
// sends its probes and then hands over to announce_start, whose timer repeats announce_now.
// on_receive passes responses to response_conflicts, which can send the name back to probing, and
// turns questions into records through add_answers and add_additionals. Reader does the
// bounds-checked parsing and Writer the building. mdns_resp_init has to succeed before packets can
// arrive or leave, since both need `pcb`.
constexpr uint16_t MdnsPort = 5353;
constexpr uint16_t TypeA = 1;
constexpr uint16_t TypePtr = 12;
constexpr uint16_t TypeTxt = 16;
constexpr uint16_t TypeSrv = 33;
constexpr uint16_t TypeAny = 255;
constexpr uint16_t ClassIn = 1;
// Top bit of a record's class, telling receivers to replace what they have cached for that name
// and type. Class 1 with the bit set reads 0x8001.
constexpr uint16_t CacheFlush = 0x8000;
// The same bit in a question's class, where it asks for the reply by unicast instead.
constexpr uint16_t UnicastResponse = 0x8000;
constexpr uint32_t TtlHost = 120;
constexpr uint32_t TtlService = 4500;
// Given to askers on a port other than 5353: they do not follow later multicast updates, so their
// copy should expire soon.
constexpr uint32_t TtlLegacy = 10;
constexpr uint32_t ProbeIntervalMs = 250;
constexpr int ProbeCount = 3;
// Unsolicited responses after probing and on every change: at least two, a
// second apart, so that one lost packet does not hide the device.
constexpr uint32_t AnnounceIntervalMs = 1000;
constexpr int AnnounceCount = 2;
constexpr size_t MaxServices = 8;
// Leaves room for the IPv4 and UDP headers (28 bytes) within a 1500 byte frame.
constexpr size_t MaxPacket = 1450;

struct Service {
    std::string name; // instance
    std::string type; // "_http"
    mdns_sd_proto proto;
    uint16_t port;
    service_get_txt_fn_t txt_fn;
    // Kept as a bare pointer and passed to txt_fn each time a TXT record is built, so it must stay
    // valid while the service is registered.
    void* txt_userdata;
};

// Hosts lie by value in a vector, so a pointer or reference to one holds just until another
// interface is added. Timers therefore carry the netif and look the host up again.
struct Host {
    struct netif* netif = nullptr;
    std::string base; // the name asked for
    std::string name; // the name answered for (base, or base-N after conflicts)
    // Number for the next conflict to count up from; 1 means that the name has no suffix yet.
    int suffix = 1;
    int probes_sent = 0;
    // While set, questions go unanswered and announcements are held back.
    bool probing = false;
    bool announce_pending = false;
    int announcements_left = 0;
    std::vector<Service> services;
};

} // namespace

// The handle a TXT callback receives. It points at a local vector of txt_rdata, so it must not be
// used after the callback returns.
struct mdns_service {
    std::vector<std::string>* items;
};

namespace {

struct udp_pcb* pcb = nullptr;
std::vector<Host> hosts;

Host* host_of(struct netif* netif) {
    for(Host& h : hosts) {
        if(h.netif == netif) return &h;
    }
    return nullptr;
}

// DNS names compare without regard to ASCII case. The cast matters because tolower is undefined
// for the negative values a plain char can hold.
std::string lower(std::string s) {
    for(char& ch : s)
        ch = char(tolower((unsigned char)ch));
    return s;
}

// Type "_http" over TCP gives "_http._tcp.local"; instance_domain puts the instance name and a dot
// before that.
std::string service_domain(const Service& s) {
    return s.type + (s.proto == DNSSD_PROTO_TCP ? "._tcp" : "._udp") + ".local";
}
std::string instance_domain(const Service& s) {
    return s.name + "." + service_domain(s);
}
std::string host_domain(const Host& h) {
    return h.name + ".local";
}

// --- Writing messages

class Writer {
  public:
    // Lays down the 12 byte header: id, flags and four section counts of zero, which question()
    // and record() then raise in place. Records are simply appended, so callers must add the
    // sections in their wire order.
    explicit Writer(uint16_t id) {
        put16(id);
        put16(0x8400); // response, authoritative
        put16(0), put16(0), put16(0), put16(0);
    }
    // Starts the message over with the flags of a query. It discards the buffer, so it has to come
    // before the first question or record.
    void query_header(uint16_t id) {
        buf_.clear();
        put16(id);
        put16(0);
        put16(0), put16(0), put16(0), put16(0);
    }
    void put8(uint8_t v) {
        buf_.push_back(v);
    }
    void put16(uint16_t v) {
        put8(uint8_t(v >> 8)), put8(uint8_t(v));
    }
    void put32(uint32_t v) {
        put16(uint16_t(v >> 16)), put16(uint16_t(v));
    }
    // Writes each label as a length byte and its text, then a zero byte: "a.local" becomes 1 a 5
    // local 0. No compression is used. A label over 63 bytes is cut to 63, because larger length
    // bytes mean something else in DNS, and writing resumes after its dot.
    void name(const std::string& domain) {
        size_t start = 0;
        while(start < domain.size()) {
            size_t dot = domain.find('.', start);
            if(dot == std::string::npos) dot = domain.size();
            size_t n = std::min<size_t>(dot - start, MDNS_LABEL_MAXLEN);
            put8(uint8_t(n));
            buf_.insert(buf_.end(), domain.begin() + long(start), domain.begin() + long(start + n));
            start = dot + 1;
        }
        put8(0);
    }
    void question(const std::string& domain, uint16_t type, uint16_t klass) {
        name(domain);
        put16(type), put16(klass);
        count(0);
    }
    // One resource record in section `section` (1 answer, 2 authority, 3 additional).
    void record(int section, const std::string& owner, uint16_t type, uint16_t klass, uint32_t ttl,
                const std::vector<uint8_t>& rdata) {
        name(owner);
        put16(type), put16(klass), put32(ttl);
        put16(uint16_t(rdata.size()));
        buf_.insert(buf_.end(), rdata.begin(), rdata.end());
        count(section);
    }
    size_t size() const {
        return buf_.size();
    }
    const std::vector<uint8_t>& bytes() const {
        return buf_;
    }
    uint16_t count_of(int section) const {
        return uint16_t(buf_[4 + 2 * section] << 8 | buf_[5 + 2 * section]);
    }

  private:
    void count(int section) {
        // The counts follow the id and flags, two bytes each: section 0 (questions) at offset 4,
        // answers at 6, authority at 8, additional at 10.
        size_t at = 4 + 2 * size_t(section);
        uint16_t v = uint16_t(buf_[at] << 8 | buf_[at + 1]) + 1;
        buf_[at] = uint8_t(v >> 8), buf_[at + 1] = uint8_t(v);
    }
    std::vector<uint8_t> buf_;
};

// Borrows a Writer for the encoding and drops the 12 header bytes it begins with.
std::vector<uint8_t> name_bytes(const std::string& domain) {
    Writer w(0);
    w.name(domain);
    return std::vector<uint8_t>(w.bytes().begin() + 12, w.bytes().end());
}

std::vector<uint8_t> a_rdata(struct netif* netif) {
    uint32_t a = ip4_addr_get_u32(netif_ip4_addr(netif));
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
    return {p[0], p[1], p[2], p[3]};
}

std::vector<uint8_t> srv_rdata(const Host& h, const Service& s) {
    // Priority and weight are both zero, then the port with its high byte first: 8080 (0x1F90)
    // becomes 0x1F, 0x90.
    std::vector<uint8_t> out = {0, 0, 0, 0, uint8_t(s.port >> 8), uint8_t(s.port)};
    std::vector<uint8_t> target = name_bytes(host_domain(h));
    out.insert(out.end(), target.begin(), target.end());
    return out;
}

// Calls the service's callback anew for each record, so the items reflect its current data. They
// come in through mdns_resp_add_service_txtitem, whose 8 bit length keeps each within the single
// length byte written here.
std::vector<uint8_t> txt_rdata(Service& s) {
    std::vector<std::string> items;
    if(s.txt_fn != nullptr) {
        mdns_service handle{&items};
        s.txt_fn(&handle, s.txt_userdata);
    }
    std::vector<uint8_t> out;
    for(const std::string& item : items) {
        out.push_back(uint8_t(item.size()));
        out.insert(out.end(), item.begin(), item.end());
    }
    if(out.empty()) out.push_back(0); // An empty TXT record holds one empty string
    return out;
}

// Drops the message silently when there is no socket, when it exceeds MaxPacket or when no buffer
// can be had; nothing is split or retried here.
void send(const Writer& w, struct netif* netif, const ip_addr_t* to, uint16_t port) {
    if(pcb == nullptr || w.size() > MaxPacket) return;
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, uint16_t(w.size()), PBUF_RAM);
    if(p == nullptr) return;
    pbuf_take(p, w.bytes().data(), uint16_t(w.size()));
    udp_sendto_if(pcb, p, to, port, netif);
    // udp_sendto_if does not take over the buffer, so it is released here whether or not sending
    // worked.
    pbuf_free(p);
}

void send_multicast(const Writer& w, struct netif* netif) {
    ip_addr_t group;
    IP_ADDR4(&group, 224, 0, 0, 251);
    send(w, netif, &group, MdnsPort);
}

enum : uint32_t {
    WantA = 1,
};

// Adds what answers (type, name) to the message; flush marks unique records.
void add_answers(Writer& w, Host& h, const std::string& qname, uint16_t qtype, bool legacy, int section,
                 bool& want_host, std::vector<size_t>& want_service) {
    uint16_t flush = legacy ? 0 : CacheFlush;
    uint32_t host_ttl = legacy ? TtlLegacy : TtlHost;
    uint32_t svc_ttl = legacy ? TtlLegacy : TtlService;
    // The comparison uses lower case, while the records written below carry the names as they were
    // registered.
    std::string q = lower(qname);
    if(q == lower(host_domain(h)) && (qtype == TypeA || qtype == TypeAny)) {
        w.record(section, host_domain(h), TypeA, ClassIn | flush, host_ttl, a_rdata(h.netif));
    }
    if(q == "_services._dns-sd._udp.local" && (qtype == TypePtr || qtype == TypeAny)) {
        for(const Service& s : h.services) {
            // PTR records go without the flush bit, because other devices may hold records under
            // the same name and those must stay cached.
            w.record(section, "_services._dns-sd._udp.local", TypePtr, ClassIn, svc_ttl, name_bytes(service_domain(s)));
        }
    }
    for(size_t i = 0; i < h.services.size(); i++) {
        Service& s = h.services[i];
        if(q == lower(service_domain(s)) && (qtype == TypePtr || qtype == TypeAny)) {
            w.record(section, service_domain(s), TypePtr, ClassIn, svc_ttl, name_bytes(instance_domain(s)));
            // Remembers the slot so that add_additionals can attach the details of this instance.
            want_service.push_back(i);
        }
        if(q == lower(instance_domain(s))) {
            if(qtype == TypeSrv || qtype == TypeAny) {
                // SRV takes the shorter host lifetime because it depends on the host name.
                w.record(section, instance_domain(s), TypeSrv, ClassIn | flush, host_ttl, srv_rdata(h, s));
                // The SRV target is our host name, so the asker will need its address next.
                want_host = true;
            }
            if(qtype == TypeTxt || qtype == TypeAny) {
                w.record(section, instance_domain(s), TypeTxt, ClassIn | flush, svc_ttl, txt_rdata(s));
            }
        }
    }
}

// Adds what the asker would otherwise have to query next. A PTR question for "_http._tcp.local" is
// answered by the instance name, and SRV, TXT and the host's A record follow here. `want_host` is
// a copy, so setting it in the loop affects just this call.
void add_additionals(Writer& w, Host& h, bool legacy, bool want_host, const std::vector<size_t>& want_service) {
    uint16_t flush = legacy ? 0 : CacheFlush;
    uint32_t host_ttl = legacy ? TtlLegacy : TtlHost;
    uint32_t svc_ttl = legacy ? TtlLegacy : TtlService;
    for(size_t i : want_service) {
        Service& s = h.services[i];
        w.record(3, instance_domain(s), TypeSrv, ClassIn | flush, host_ttl, srv_rdata(h, s));
        w.record(3, instance_domain(s), TypeTxt, ClassIn | flush, svc_ttl, txt_rdata(s));
        want_host = true;
    }
    if(want_host) w.record(3, host_domain(h), TypeA, ClassIn | flush, host_ttl, a_rdata(h.netif));
}

// Reuses add_answers by asking it about our own names, which puts the records in the answer
// section with the flush bits and lifetimes of a normal reply.
void announce_now(Host& h) {
    Writer w(0);
    bool want_host = true;
    std::vector<size_t> none;
    add_answers(w, h, host_domain(h), TypeA, false, 1, want_host, none);
    for(Service& s : h.services) {
        bool unused = false;
        std::vector<size_t> unused_list;
        add_answers(w, h, service_domain(s), TypePtr, false, 1, unused, unused_list);
        add_answers(w, h, instance_domain(s), TypeAny, false, 1, unused, unused_list);
        add_answers(w, h, "_services._dns-sd._udp.local", TypePtr, false, 1, unused, unused_list);
    }
    send_multicast(w, h.netif);
}

void announce_step(void* arg) {
    Host* h = host_of(static_cast<struct netif*>(arg));
    // The timer may fire after the state has moved on; a host being probed or a finished series
    // ends the chain here.
    if(h == nullptr || h->probing || h->announcements_left == 0) return;
    announce_now(*h);
    // With two to send, the first run leaves 1 and sets the timer, and the second leaves 0 and
    // sets none.
    if(--h->announcements_left > 0) sys_timeout(AnnounceIntervalMs, announce_step, h->netif);
}

// A new series replaces one under way: it carries the current records.
void announce_start(Host& h) {
    // Without this the old timer would run beside the new one and use up its count early.
    sys_untimeout(announce_step, h.netif);
    h.announcements_left = AnnounceCount;
    announce_step(h.netif);
}

// --- Probing

void probe_step(void* arg);

// Entry for a name that has to be claimed, whether new, renamed or in conflict. It can be called
// in the middle of an earlier probe, which it restarts from zero.
void probe_start(Host& h) {
    h.probing = true;
    h.probes_sent = 0;
    // Nothing is announced for a name that is not yet ours.
    sys_untimeout(announce_step, h.netif);
    h.announcements_left = 0;
    // Removes the pending step first, so that a single chain of timers runs per interface.
    sys_untimeout(probe_step, h.netif);
    sys_timeout(1, probe_step, h.netif);
}

void probe_step(void* arg) {
    Host* h = host_of(static_cast<struct netif*>(arg));
    if(h == nullptr || !h->probing) return;
    // Runs with 0, 1 and 2 probes sent each send one; the fourth run, 250 ms after the last probe,
    // finds 3 and takes the name as won.
    if(h->probes_sent == ProbeCount) {
        // Must be cleared before announce_start, because announce_step sends nothing while it is
        // set.
        h->probing = false;
        h->announce_pending = false;
        announce_start(*h);
        return;
    }
    Writer w(0);
    w.query_header(0);
    w.question(host_domain(*h), TypeAny, ClassIn);
    // The address we mean to use goes in the authority section, where a probe states the records
    // it proposes.
    w.record(2, host_domain(*h), TypeA, ClassIn, TtlHost, a_rdata(h->netif));
    send_multicast(w, h->netif);
    h->probes_sent++;
    sys_timeout(ProbeIntervalMs, probe_step, h->netif);
}

void conflict(Host& h) {
    h.suffix++;
    // Built from the name asked for and not from the current one, so a second conflict turns
    // "dev-2" into "dev-3" and not "dev-2-3".
    h.name = h.base + "-" + std::to_string(h.suffix);
    probe_start(h);
}

// --- Reading messages

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Once false it stays false, so several fields can be read in a row and checked once at the
    // end.
    bool ok = true;

    uint16_t get16() {
        // A short read yields 0 and leaves `at` where it is, so `at` does not pass `size`.
        if(at + 2 > size) return ok = false, 0;
        uint16_t v = uint16_t(data[at] << 8 | data[at + 1]);
        at += 2;
        return v;
    }
    uint32_t get32() {
        uint32_t hi = get16();
        return hi << 16 | get16();
    }
    // A name with compression pointers; at moves past its own bytes.
    std::string name() {
        std::string out;
        size_t pos = at;
        bool jumped = false;
        // Labels and pointers both count against the 32 rounds, so pointers that form a loop end
        // in a failure instead of hanging the lwIP thread.
        for(int hops = 0; hops < 32; hops++) {
            if(pos >= size) return ok = false, out;
            uint8_t len = data[pos];
            if(len == 0) {
                if(!jumped) at = pos + 1;
                return out;
            }
            if((len & 0xC0) == 0xC0) {
                if(pos + 1 >= size) return ok = false, out;
                // A pointer is 14 bits from the start of the message: 0xC0 0x0C leads to offset
                // 12, right after the header.
                size_t target = size_t(len & 0x3F) << 8 | data[pos + 1];
                // Just the first pointer sets `at`: the record goes on after its two bytes,
                // wherever the rest of the name is.
                if(!jumped) at = pos + 2;
                jumped = true;
                pos = target;
                continue;
            }
            if(len > MDNS_LABEL_MAXLEN || pos + 1 + len > size) return ok = false, out;
            if(!out.empty()) out += '.';
            out.append(reinterpret_cast<const char*>(data + pos + 1), len);
            pos += 1 + len;
        }
        ok = false;
        return out;
    }
};

// Whether a response claims our host name: a whole A record of that name
// whose address differs from ours. An identical record is another
// responder's copy of ours and no conflict; a record cut short or of the
// wrong size claims nothing, and nothing after it can be framed.
bool response_conflicts(Reader& r, uint16_t qd, uint16_t an, const Host& h) {
    // Questions are skipped to reach the answers: a name, then type and class read as one 32 bit
    // value.
    for(uint16_t i = 0; i < qd && r.ok; i++) {
        r.name();
        r.get32();
    }
    const std::string own_name = lower(host_domain(h));
    const std::vector<uint8_t> own_address = a_rdata(h.netif);
    for(uint16_t i = 0; i < an && r.ok; i++) {
        std::string owner = r.name();
        uint16_t type = r.get16();
        uint16_t klass = r.get16();
        r.get32();
        uint16_t len = r.get16();
        // Checked before the data is touched. A successful read leaves `at` within `size`, so the
        // subtraction cannot wrap.
        if(!r.ok || len > r.size - r.at) return false;
        const uint8_t* rdata = r.data + r.at;
        // Moves on before the record is judged, so that `continue` finds the next one in place.
        r.at += len;
        // The flush bit is masked off first: 0x8001 and 1 both count as class IN.
        if(type != TypeA || (klass & ~CacheFlush) != ClassIn || lower(owner) != own_name) continue;
        if(len != own_address.size()) return false;
        if(!std::equal(own_address.begin(), own_address.end(), rdata)) return true;
    }
    return false;
}

void on_receive(void* arg, struct udp_pcb* upcb, struct pbuf* p, const ip_addr_t* addr, u16_t port) {
    (void)arg, (void)upcb;
    struct netif* inp = ip_current_input_netif();
    Host* h = host_of(inp);
    // Copies the packet into one contiguous block, since a pbuf may be a chain, and frees it
    // before the first return; the receive callback owns it.
    std::vector<uint8_t> buf(p->tot_len);
    pbuf_copy_partial(p, buf.data(), p->tot_len, 0);
    pbuf_free(p);
    if(h == nullptr || h->name.empty() || buf.size() < 12) return;
    if(ip_addr_get_ip4_u32(addr) == ip4_addr_get_u32(netif_ip4_addr(inp))) return; // our own
    Reader r{buf.data(), buf.size()};
    uint16_t id = r.get16();
    uint16_t flags = r.get16();
    uint16_t qd = r.get16(), an = r.get16(), ns = r.get16(), ar = r.get16();
    (void)ns, (void)ar;
    // The top flag bit marks a response. Those are read for conflicts alone, also after probing
    // has finished.
    if(flags & 0x8000) {
        if(response_conflicts(r, qd, an, *h)) conflict(*h);
        return;
    }
    // The name is not ours yet, so nothing may be answered under it.
    if(h->probing) return;
    // A source port other than 5353 means a plain DNS resolver: it gets its own id and question
    // back, short lifetimes, no flush bits and a unicast reply.
    bool legacy = port != MdnsPort;
    bool unicast = legacy;
    Writer w(legacy ? id : 0);
    bool want_host = false;
    std::vector<size_t> want_service;
    struct Question {
        std::string name;
        uint16_t type, klass;
    };
    std::vector<Question> questions;
    for(uint16_t i = 0; i < qd && r.ok; i++) {
        // Braces evaluate their items from left to right, which keeps name, type and class in wire
        // order.
        Question q{r.name(), r.get16(), r.get16()};
        // A question cut short drops the whole message, including the questions read before it.
        if(!r.ok) return;
        // One such question is enough to send the entire reply by unicast.
        if(q.klass & UnicastResponse) unicast = true;
        questions.push_back(q);
    }
    if(legacy) {
        for(const Question& q : questions)
            w.question(q.name, q.type, q.klass & 0x7FFF);
    }
    for(const Question& q : questions)
        add_answers(w, *h, q.name, q.type, legacy, 1, want_host, want_service);
    // Silence is the normal reply to names that are not ours.
    if(w.count_of(1) == 0) return;
    add_additionals(w, *h, legacy, want_host, want_service);
    if(unicast) {
        send(w, inp, addr, port);
    } else {
        send_multicast(w, inp);
    }
}

} // namespace

void mdns_resp_init(void) {
    // Makes further calls harmless; after a failed udp_new `pcb` is still null, so a later call
    // tries again.
    if(pcb != nullptr) return;
    pcb = udp_new();
    if(pcb == nullptr) return;
    udp_bind(pcb, IP_ANY_TYPE, MdnsPort);
    udp_recv(pcb, on_receive, nullptr);
}

err_t mdns_resp_add_netif(struct netif* netif, const char* hostname) {
    // An interface can be added once; its name is changed through mdns_resp_rename_netif.
    if(netif == nullptr || hostname == nullptr || host_of(netif) != nullptr) return ERR_VAL;
    if((netif->flags & NETIF_FLAG_IGMP) == 0) {
        // The interface needs IGMP running before it can join the mDNS group.
        netif->flags |= NETIF_FLAG_IGMP;
        igmp_start(netif);
    }
    ip4_addr_t group;
    IP4_ADDR(&group, 224, 0, 0, 251);
    igmp_joingroup_netif(netif, &group);
    Host h;
    h.netif = netif;
    h.base = h.name = hostname;
    hosts.push_back(h);
    probe_start(hosts.back());
    return ERR_OK;
}

// Keeps the services and probes the new name. The suffix starts over, so the first conflict gives
// "-2" again.
err_t mdns_resp_rename_netif(struct netif* netif, const char* hostname) {
    Host* h = host_of(netif);
    if(h == nullptr || hostname == nullptr) return ERR_VAL;
    h->base = h->name = hostname;
    h->suffix = 1;
    probe_start(*h);
    return ERR_OK;
}

int8_t mdns_resp_add_service(struct netif* netif, const char* name, const char* service, enum mdns_sd_proto proto,
                             uint16_t port, service_get_txt_fn_t txt_fn, void* txt_userdata) {
    Host* h = host_of(netif);
    if(h == nullptr || name == nullptr || service == nullptr || h->services.size() >= MaxServices) return ERR_VAL;
    // Name and type are copied. Nothing is sent here: the service shows in replies from now on,
    // and mdns_resp_announce makes it known unasked.
    h->services.push_back(Service{name, service, proto, port, txt_fn, txt_userdata});
    return int8_t(h->services.size() - 1);
}

err_t mdns_resp_add_service_txtitem(struct mdns_service* service, const char* txt, uint8_t txt_len) {
    if(service == nullptr || txt == nullptr) return ERR_VAL;
    service->items->emplace_back(txt, txt_len);
    return ERR_OK;
}

void mdns_resp_announce(struct netif* netif) {
    Host* h = host_of(netif);
    if(h == nullptr) return;
    if(h->probing) {
        h->announce_pending = true; // Sent when probing ends
        return;
    }
    announce_start(*h);
}

// The pointer leads into the host's own string, so copy it before releasing the core lock: a
// conflict or rename replaces the text.
const char* mdns_resp_hostname(struct netif* netif) {
    Host* h = host_of(netif);
    return h == nullptr ? "" : h->name.c_str();
}
