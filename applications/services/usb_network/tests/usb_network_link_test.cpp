// The adapter as a computer sees it through the cable: enumeration and
// descriptors, the link following mount, unplug, suspend and resume, DHCP
// leases, and frames both ways up to a TCP listener on the device.
#include "../usb_network_internal.h"

#include "usb_host/host_usb_net.h"
#include "network/network.h"
#include "network/testing/network_test_support.h"
#include "rova_hal/rova_hal_version.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/log_capture.h"
#include "rova/testing/test_support.h"
#include "../usb_descriptors.h"
#include "usb_test_host.h"

#include <lwip/pbuf.h>
#include <lwip/sockets.h>
#include <lwip/tcpip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using usb_test::Bytes;
using usb_test::Mac;

// Where older firmware, which ran the service under the app id "usb_network",
// left its data folder.
constexpr const char* OldSettingsFile = "ext/apps_data/usb_network/settings.json";
// Not a settings file: its arrival under the new app id shows that the folder moved as a whole,
// not just settings.json.
constexpr const char* OldNoteFile = "ext/apps_data/usb_network/note.txt";
// The default the service must come up with, since the settings written at its start hold an
// unusable address. Leases count on from it, so the first client gets 10.0.4.21.
constexpr usb_test::Ipv4 DeviceIp{10, 0, 4, 20};

// What the tests share. `dir` is the temporary directory under which the device end ("/device")
// and each test's host end ("/host") of the cable have their paths.
struct Device {
    std::unique_ptr<storage_test::StorageService> storage;
    std::string dir;
    UsbNetwork* network = nullptr;
};

// One adapter per process: its records and netif live for the whole run.
Device& device() {
    // Built on the first call and never deleted, so the storage and the record outlive the tests
    // while the service thread goes on using them. The order inside matters: the old folder's
    // files must be in place before the service thread starts, because it moves and reads them at
    // its start.
    static Device* instance = [] {
        auto* d = new Device;
        d->storage = std::make_unique<storage_test::StorageService>();
        // An address out of range: the service must fall back to its default.
        EXPECT_TRUE(d->storage->card().write(OldSettingsFile,
                                             R"({"version": 1, "values": {"ip_config": {"address": "10.0.4.300",)"
                                             R"( "netmask": "255.255.255.0", "gateway": "0.0.0.0"}}})"));
        EXPECT_TRUE(d->storage->card().write(OldNoteFile, "kept"));
        network_test_start();
        if(!rova_record_exists("network")) rova_record_create("network", nullptr);
        // A writable array, since mkdtemp replaces the X's in place.
        char dir[] = "/tmp/usbnet-XXXXXX";
        EXPECT_TRUE(mkdtemp(dir));
        d->dir = dir;
        std::string error;
        EXPECT_TRUE(board::usb_net_start(d->dir + "/device", error)) << error;
        RovaThread* thread = rova_thread_alloc_ex("USBSrv", 4096, usb_srv, nullptr);
        // Set before the thread starts, so the service runs under this app id from its first line;
        // the tests look for its files in /ext/apps_data/usb_srv.
        rova_thread_set_appid(thread, "usb_srv");
        rova_thread_start(thread);
        d->network = static_cast<UsbNetwork*>(rova_record_open(RECORD_USB_NETWORK));
        return d;
    }();
    return *instance;
}

// The address the computer's end of the link uses. The device announces the same one in string
// descriptor 5, which StringsAndVendorRequests checks.
Mac host_mac() {
    Mac mac;
    memcpy(mac.data(), rova_hal_version_get_usb_mac(), 6);
    return mac;
}

Mac device_mac() {
    Mac mac = host_mac();
    // The two ends need different addresses. Flipping the lowest bit always gives a different one
    // without a carry into the next byte: 0x10 becomes 0x11, 0xFF becomes 0xFE.
    mac[5] ^= 0x01;
    return mac;
}

Mac client_mac(uint8_t last) {
    // A first byte of 0x02 marks a locally administered unicast address, so these clients cannot
    // match a vendor-assigned MAC.
    return {0x02, 0xAA, 0xBB, 0xCC, 0xDD, last};
}

// One reading of the service's state object beside lwIP's own flags. `address` stays in network
// byte order, as lwIP keeps it.
struct LinkView {
    UsbNetworkState state;
    bool netif_up;
    bool link_up;
    uint32_t address;
};

class UsbNetworkLinkTest : public ::testing::Test {
  protected:
    // The host is new for each test but the adapter is the shared one, so a test has to attach or
    // plug in by itself before it relies on the link.
    void SetUp() override {
        network_test_start();
        network_ = device().network;
        host_ = std::make_unique<usb_test::UsbHost>(device().dir + "/device", device().dir + "/host");
    }

    // The state is read before the core lock is taken, so it and the netif flags may come from
    // different moments; `settles` therefore polls. A missing netif reads as down with address 0.
    LinkView view() {
        UsbNetworkInfo info;
        rova_state_get(usb_network_get_state(network_), &info);
        LOCK_TCPIP_CORE();
        struct netif* netif = network_find_netif(NetworkNetifUsb);
        LinkView out{info.state, netif && netif_is_up(netif), netif && netif_is_link_up(netif),
                     netif ? netif_ip4_addr(netif)->addr : 0};
        UNLOCK_TCPIP_CORE();
        return out;
    }
    // Waits until the state and both netif flags agree: Up needs both flags set, Down needs both
    // clear. A change that is only half done keeps it waiting, so tests call this after a bus
    // event instead of checking once.
    bool settles(UsbNetworkState state) {
        return wait_for([&] {
            LinkView now = view();
            return now.state == state && now.netif_up == (state == UsbNetworkStateUp) &&
                   now.link_up == (state == UsbNetworkStateUp);
        });
    }

    UsbNetwork* network_;
    std::unique_ptr<usb_test::UsbHost> host_;
};

TEST_F(UsbNetworkLinkTest, EnumerationReadsTheDescriptors) {
    // Attached but not configured: a host reads descriptors before it picks a configuration.
    host_->send(TusbPortPacket::Attach);
    auto device_descriptor = host_->get_descriptor(1, 0, 64);
    ASSERT_TRUE(device_descriptor);
    // clang-format off
    const Bytes expected_device = {18, 1, 0x10, 0x02, 0xEF, 0x02, 0x01, 64,
                                   uint8_t(UsbVendorId), uint8_t(UsbVendorId >> 8),
                                   uint8_t(UsbProductId), uint8_t(UsbProductId >> 8), 0x01, 0x01, 1, 2, 3, 1};
    // clang-format on
    EXPECT_EQ(*device_descriptor, expected_device);
    // A short read gets the first bytes only, as a host's first probe does.
    EXPECT_EQ(host_->get_descriptor(1, 0, 8), Bytes(expected_device.begin(), expected_device.begin() + 8));
    // The device qualifier repeats the USB version, class and packet size from above, then gives
    // one configuration and a reserved zero.
    EXPECT_EQ(host_->get_descriptor(6, 0), (Bytes{10, 6, 0x10, 0x02, 0xEF, 0x02, 0x01, 64, 1, 0}));

    auto configuration = host_->get_descriptor(2, 0);
    auto other_speed = host_->get_descriptor(7, 0);
    // Type 2 is the configuration for the current speed, type 7 the one for the other speed. The
    // asserts on presence and size keep the fixed offsets below inside both replies.
    ASSERT_TRUE(configuration && other_speed);
    ASSERT_EQ(configuration->size(), 94u);
    ASSERT_EQ(other_speed->size(), 94u);
    // The header repeats the total of 94 and gives two interfaces and configuration value 1. 0x80
    // is bus powered, and 250 units of 2 mA ask for 500 mA.
    EXPECT_EQ(Bytes(configuration->begin(), configuration->begin() + 9), (Bytes{9, 2, 94, 0, 2, 1, 0, 0x80, 250}));
    // Interface association, then the NCM communication interface (string 4).
    EXPECT_EQ(Bytes(configuration->begin() + 9, configuration->begin() + 26),
              (Bytes{8, 0x0B, 0, 2, 0x02, 0x0D, 0, 0, 9, 4, 0, 0, 1, 0x02, 0x0D, 0, 4}));
    // Ethernet networking: MAC string 5, segment size 1514.
    EXPECT_EQ(Bytes(configuration->begin() + 36, configuration->begin() + 49),
              (Bytes{13, 0x24, 0x0F, 5, 0, 0, 0, 0, 0xEA, 0x05, 0, 0, 0}));
    // High speed: bulk 512 bytes; the other speed's copy: type 7, 64 bytes.
    EXPECT_EQ(Bytes(configuration->end() - 14, configuration->end()),
              (Bytes{7, 5, 0x82, 2, 0x00, 0x02, 0, 7, 5, 0x02, 2, 0x00, 0x02, 0}));
    EXPECT_EQ((*other_speed)[1], 7);
    EXPECT_EQ(Bytes(other_speed->end() - 14, other_speed->end()),
              (Bytes{7, 5, 0x82, 2, 64, 0, 0, 7, 5, 0x02, 2, 64, 0, 0}));
    // Skips the length and type bytes and the two 7-byte bulk endpoints at the end; the 78 bytes
    // between must not depend on the speed.
    EXPECT_TRUE(std::equal(configuration->begin() + 2, configuration->end() - 14, other_speed->begin() + 2));

    auto bos = host_->get_descriptor(0x0F, 0);
    ASSERT_TRUE(bos);
    // 5 bytes of header, 24 of WebUSB, 28 of Microsoft OS 2.0 and 7 of USB 2.0 extension make 64.
    // The capabilities thus start at 5, 29 and 57, and each version field sits 20 bytes into the
    // first two.
    ASSERT_EQ(bos->size(), 64u);
    EXPECT_EQ(Bytes(bos->begin(), bos->begin() + 5), (Bytes{5, 0x0F, 64, 0, 3}));
    EXPECT_EQ(Bytes(bos->begin() + 25, bos->begin() + 29), (Bytes{0x00, 0x01, 1, 1})); // WebUSB 1.00, code 1, page 1
    // Little-endian Windows version 0x06030000, then the 178 bytes of the descriptor set and the
    // request code 2 that fetches it; the next test reads that set.
    EXPECT_EQ(Bytes(bos->begin() + 49, bos->begin() + 57), (Bytes{0x00, 0x00, 0x03, 0x06, 178, 0, 2, 0}));
    EXPECT_EQ(Bytes(bos->begin() + 57, bos->end()), (Bytes{7, 0x10, 0x02, 0, 0, 0, 0}));
}

TEST_F(UsbNetworkLinkTest, StringsAndVendorRequests) {
    host_->send(TusbPortPacket::Attach);
    // A string descriptor is its length, type 3, then UTF-16LE. Taking the low byte of each unit
    // is enough for the ASCII texts here. An index the device refuses gives nothing.
    auto text = [&](uint8_t index) -> std::optional<std::string> {
        auto bytes = host_->get_descriptor(3, index);
        if(!bytes) return std::nullopt;
        EXPECT_EQ((*bytes)[0], bytes->size());
        EXPECT_EQ((*bytes)[1], 3);
        std::string out;
        for(size_t i = 2; i + 1 < bytes->size(); i += 2)
            out += char((*bytes)[i]);
        return out;
    };
    char mac_hex[13];
    const uint8_t* mac = rova_hal_version_get_usb_mac();
    snprintf(mac_hex, sizeof(mac_hex), "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    // Index 0 holds the language list instead of a text: 0x0409, US English.
    EXPECT_EQ(host_->get_descriptor(3, 0), (Bytes{4, 3, 0x09, 0x04}));
    EXPECT_EQ(text(1), "Quorrel");
    EXPECT_EQ(text(2), "Ovrelta USB Ethernet");
    auto serial = text(3);
    ASSERT_TRUE(serial);
    // Two lowercase hex digits for each byte of the unique id, unlike the MAC string, which is
    // uppercase.
    EXPECT_EQ(serial->size(), 2 * rova_hal_version_uid_size());
    EXPECT_EQ(serial->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(text(4), "Network Interface");
    EXPECT_EQ(text(5), std::string(mac_hex));
    EXPECT_FALSE(text(6));

    auto url = host_->control(0xC0, UsbVendorRequestWebUsb, 0, 2, 255);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->first, TusbPortReplyOk);
    Bytes expected_url{uint8_t(3 + strlen(UsbLandingPageHost)), 3, 0};
    expected_url.insert(expected_url.end(), UsbLandingPageHost, UsbLandingPageHost + strlen(UsbLandingPageHost));
    EXPECT_EQ(url->second, expected_url);

    auto set = host_->control(0xC0, UsbVendorRequestMicrosoft, 0, 7, 178);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->second.size(), 178u);
    EXPECT_EQ(Bytes(set->second.begin(), set->second.begin() + 10), (Bytes{10, 0, 0, 0, 0, 0, 3, 6, 178, 0}));
    // 10 bytes of set header, 8 each of configuration and function subset headers, and 4 of the
    // compatible id's length and type put the id at 30.
    EXPECT_EQ(std::string(set->second.begin() + 30, set->second.begin() + 36), "WINNCM");
    std::string guid;
    // The registry property starts at 46: 8 bytes of header, 42 of UTF-16 name and 2 of data
    // length come before the GUID, at 98. The remaining 80 bytes are 40 units, of which the first
    // 38 are the GUID with its braces and the last two terminators.
    for(size_t i = 46 + 8 + 42 + 2; i + 1 < set->second.size(); i += 2)
        guid += char(set->second[i]);
    EXPECT_EQ(guid.substr(0, 38), "{12345678-0D08-43FD-8B3E-127CA8AFFF9D}");

    struct Refused {
        uint8_t type, request;
        uint16_t index;
    };
    // A Microsoft request with an index other than 7, an unknown vendor request, and an unknown
    // standard one. Each must be answered with a stall, not left without a reply.
    for(Refused r : {Refused{0xC0, UsbVendorRequestMicrosoft, 8}, Refused{0xC0, 3, 0}, Refused{0x80, 0x33, 0}}) {
        auto reply = host_->control(r.type, r.request, 0, r.index, 64);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->first, TusbPortReplyStall) << int(r.request) << " " << r.index;
    }
}

TEST_F(UsbNetworkLinkTest, BusEventsDriveTheNetifAndState) {
    // Starts before the plug-in so that the "Mounted" line is caught too.
    LogCapture log;
    ASSERT_TRUE(host_->plug_in());
    EXPECT_TRUE(settles(UsbNetworkStateUp));
    struct Step {
        TusbPortPacket event;
        UsbNetworkState state;
        const char* line;
    };
    // Each step starts from the state the one before it left, so the order matters: a resume needs
    // a suspend first.
    const Step steps[] = {
        {TusbPortPacket::Suspend, UsbNetworkStateDown, "Suspended"},
        {TusbPortPacket::Resume, UsbNetworkStateUp, "Resumed"},
        {TusbPortPacket::Detach, UsbNetworkStateDown, "Unmounted"},
    };
    for(const Step& step : steps) {
        host_->send(step.event);
        EXPECT_TRUE(settles(step.state)) << step.line;
        // Waited for on its own, since the log line and the state need not appear at the same
        // moment.
        EXPECT_TRUE(wait_for([&] { return log.text().find(step.line) != std::string::npos; })) << step.line;
    }
    // The search is case-sensitive, so "Unmounted" does not satisfy it.
    EXPECT_NE(log.text().find("Mounted"), std::string::npos);
    // Configuration 0 unmounts as well.
    ASSERT_TRUE(host_->plug_in());
    EXPECT_TRUE(settles(UsbNetworkStateUp));
    EXPECT_TRUE(host_->set_configuration(0));
    EXPECT_TRUE(settles(UsbNetworkStateDown));
}

TEST_F(UsbNetworkLinkTest, AnAddressOutOfRangeInTheSettingsFallsBackToTheDefault) {
    uint32_t expected;
    memcpy(&expected, DeviceIp.data(), 4);
    EXPECT_EQ(view().address, expected);
    // The file must hold the default as well: the refused address may not survive in the settings
    // and come back at the next start.
    const std::string file =
        storage_test::read_file(device().storage->storage(), "/ext/apps_data/usb_srv/settings.json");
    EXPECT_NE(file.find("\"10.0.4.20\""), std::string::npos) << file;
    EXPECT_EQ(file.find("300"), std::string::npos) << file;
}

TEST_F(UsbNetworkLinkTest, TheOldAppIdsDataFolderMovesWholeAndNeverOverAnExistingOne) {
    Storage* storage = device().storage->storage();
    // At start: everything the old folder held is under the new app id.
    EXPECT_FALSE(storage_common_exists(storage, "/ext/apps_data/usb_network"));
    EXPECT_EQ(storage_test::read_file(storage, "/ext/apps_data/usb_srv/note.txt"), "kept");

    // An old folder beside a new one stays where it is, and the new one is
    // left as it was.
    const std::string settings_before = storage_test::read_file(storage, "/ext/apps_data/usb_srv/settings.json");
    // The move at start took the old folder away, so it is made again to put both side by side.
    ASSERT_EQ(storage_common_mkdir(storage, "/ext/apps_data/usb_network"), FSE_OK);
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/apps_data/usb_network/settings.json", "old"));
    LogCapture log;
    usb_network_data_folder_move();
    EXPECT_EQ(storage_test::read_file(storage, "/ext/apps_data/usb_network/settings.json"), "old");
    EXPECT_EQ(storage_test::read_file(storage, "/ext/apps_data/usb_srv/settings.json"), settings_before);
    EXPECT_NE(log.text().find("Kept /ext/apps_data/usb_network, not moved to /ext/apps_data/usb_srv"),
              std::string::npos)
        << log.text();
}

// Three clients use up the table, so a fourth getting the first address after a replug shows that
// the leases were dropped.
TEST_F(UsbNetworkLinkTest, ThreeLeasesPerPlugAndAllForgottenOnUnplug) {
    ASSERT_TRUE(host_->plug_in());
    ASSERT_TRUE(settles(UsbNetworkStateUp));
    EXPECT_EQ(host_->lease(client_mac(1)), (dhcp::Ipv4{10, 0, 4, 21}));
    EXPECT_EQ(host_->lease(client_mac(2)), (dhcp::Ipv4{10, 0, 4, 22}));
    // An offer alone takes no entry, so the options can be checked here and the full lease below
    // still gets the third address.
    auto third = host_->dhcp_exchange(dhcp::MessageType::Discover, client_mac(3));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->server_id, (dhcp::Ipv4{10, 0, 4, 20}));
    EXPECT_EQ(third->subnet_mask, (dhcp::Ipv4{255, 255, 255, 0}));
    EXPECT_EQ(third->lease_time, 86400u);
    EXPECT_EQ(host_->lease(client_mac(3)), (dhcp::Ipv4{10, 0, 4, 23}));
    // The same client renewing keeps its address.
    EXPECT_EQ(host_->lease(client_mac(2)), (dhcp::Ipv4{10, 0, 4, 22}));

    host_->send(TusbPortPacket::Detach);
    ASSERT_TRUE(settles(UsbNetworkStateDown));
    ASSERT_TRUE(host_->plug_in());
    ASSERT_TRUE(settles(UsbNetworkStateUp));
    // A client not seen before. Had the old table survived, its three entries would be taken and
    // there would be no lease at all.
    EXPECT_EQ(host_->lease(client_mac(9)), (dhcp::Ipv4{10, 0, 4, 21}));
}

TEST_F(UsbNetworkLinkTest, AFourthClientGetsNoOffer) {
    ASSERT_TRUE(host_->plug_in());
    ASSERT_TRUE(settles(UsbNetworkStateUp));
    for(uint8_t i = 1; i <= 3; i++)
        ASSERT_TRUE(host_->lease(client_mac(i)));
    // An answer comes within milliseconds; none in half a second is none.
    host_->set_reply_timeout(500);
    EXPECT_FALSE(host_->dhcp_exchange(dhcp::MessageType::Discover, client_mac(4)));
}

// The host side has no TCP stack: the test writes each segment by hand and has to keep the
// sequence and acknowledgement numbers right itself.
TEST_F(UsbNetworkLinkTest, FramesReachATcpListenerOnTheDevice) {
    ASSERT_TRUE(host_->plug_in());
    ASSERT_TRUE(settles(UsbNetworkStateUp));
    auto ip = host_->lease(host_mac());
    ASSERT_TRUE(ip);

    int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(80);
    address.sin_addr.s_addr = INADDR_ANY;
    ASSERT_EQ(lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(lwip_listen(listener, 1), 0);

    host_->send_frame(usb_test::arp_request(host_mac(), *ip, DeviceIp));
    // 42 bytes are 14 of Ethernet and 28 of ARP. In the frame the operation is at 20, the sender's
    // MAC at 22 and its IP address at 28.
    auto arp = host_->wait_frame([](const Bytes& f) { return f.size() >= 42 && usb_test::get16(&f[12]) == 0x0806; });
    ASSERT_TRUE(arp);
    EXPECT_EQ(usb_test::get16(&(*arp)[20]), 2); // reply
    EXPECT_TRUE(std::equal(arp->begin() + 22, arp->begin() + 28, device_mac().begin()));
    EXPECT_TRUE(std::equal(arp->begin() + 28, arp->begin() + 32, DeviceIp.begin()));

    const Mac dev = device_mac();
    auto segment = [&](uint32_t seq, uint32_t ack, uint8_t flags, const std::string& data) {
        host_->send_frame(usb_test::ethernet(
            dev, host_mac(), 0x0800,
            usb_test::ipv4(*ip, DeviceIp, 6, usb_test::tcp(*ip, DeviceIp, 40000, 80, seq, ack, flags, data))));
    };
    // Passes over other frames, such as bare acknowledgements, until one of this connection also
    // meets `extra`.
    auto from_port_80 = [&](auto extra) {
        return host_->wait_frame([&](const Bytes& f) {
            auto s = usb_test::tcp_of(f);
            return s && s->from_port == 80 && s->to_port == 40000 && extra(*s);
        });
    };
    // A SYN counts as one byte of the sequence, so the device must acknowledge 1001.
    segment(1000, 0, usb_test::TcpSyn, "");
    auto syn_ack = from_port_80([](const usb_test::TcpSegment& s) { return s.flags & usb_test::TcpSyn; });
    ASSERT_TRUE(syn_ack);
    auto seg = *usb_test::tcp_of(*syn_ack);
    EXPECT_EQ(seg.ack, 1001u);
    // Completes the handshake and carries data at once. The device's own SYN counts as well, hence
    // `seg.seq + 1`.
    segment(1001, seg.seq + 1, usb_test::TcpAck | usb_test::TcpPsh, "ping");

    int connection = -1;
    ASSERT_TRUE(wait_for([&] {
        // Accept blocks until the handshake is done; it is done here.
        connection = lwip_accept(listener, nullptr, nullptr);
        return connection >= 0;
    }));
    // Zeroed and larger than the four bytes expected, so the text is terminated for the
    // comparison.
    char received[8] = {};
    ASSERT_EQ(lwip_recv(connection, received, sizeof(received), 0), 4);
    EXPECT_STREQ(received, "ping");
    // A full-sized frame makes it through whole as well.
    const std::string large(1400, 'x');
    // "ping" took 1001 to 1004, so this goes on at 1005. With 54 bytes of plain Ethernet, IPv4 and
    // TCP headers the frame is 1454 bytes, within the 1514 announced.
    segment(1005, seg.seq + 1, usb_test::TcpAck | usb_test::TcpPsh, large);
    std::string got;
    char chunk[1500];
    // TCP keeps no message boundaries, so the data may arrive in pieces. A closed or failed
    // connection returns 0 or less and ends the test instead of looping.
    while(got.size() < large.size()) {
        int n = lwip_recv(connection, chunk, sizeof(chunk), 0);
        ASSERT_GT(n, 0);
        got.append(chunk, size_t(n));
    }
    EXPECT_EQ(got, large);
    ASSERT_EQ(lwip_send(connection, "pong", 4, 0), 4);
    auto pong = from_port_80([](const usb_test::TcpSegment& s) { return s.data == "pong"; });
    EXPECT_TRUE(pong);
    lwip_close(connection);
    // The stack lives on for the other tests in this process, so port 80 is given back.
    lwip_close(listener);
}

TEST_F(UsbNetworkLinkTest, NothingLeavesWhileUnplugged) {
    // Plugged first: the state reads Up until the first USB event.
    ASSERT_TRUE(host_->plug_in());
    ASSERT_TRUE(settles(UsbNetworkStateUp));
    host_->send(TusbPortPacket::Detach);
    ASSERT_TRUE(settles(UsbNetworkStateDown));
    struct pbuf* p = pbuf_alloc(PBUF_RAW, 60, PBUF_RAM);
    ASSERT_TRUE(p);
    LOCK_TCPIP_CORE();
    struct netif* netif = network_find_netif(NetworkNetifUsb);
    // Calls the driver's output function directly, past IP and ARP, so the refusal must come from
    // the adapter itself. The netif may only be used under the core lock.
    err_t result = netif->linkoutput(netif, p);
    UNLOCK_TCPIP_CORE();
    // Sending does not take over the caller's reference, so it is released here whatever the
    // result.
    pbuf_free(p);
    EXPECT_EQ(result, ERR_IF);
    // Frames from the host are not taken either: no answer to an ARP request.
    host_->send_frame(usb_test::arp_request(host_mac(), {10, 0, 4, 21}, DeviceIp));
    // Silence can only be shown by waiting, so a passing run spends the full 200 ms here.
    EXPECT_FALSE(host_->any_packet_within(200));
}

} // namespace
