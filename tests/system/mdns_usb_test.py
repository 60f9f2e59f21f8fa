"""Discovery on the USB interface: a computer on the cable (played here on
the cable's socket, frame by frame) hears the device announce itself and
resolves it with standard DNS queries to the mDNS group, as one-shot
resolvers do."""
import itertools
import os
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import device  # noqa: E402

FRAME, ATTACH, SETUP, REPLY = 0, 1, 5, 6
HOST_MAC = bytes.fromhex("020000000001")
HOST_IP = bytes([10, 0, 4, 50])
DEVICE_IP = bytes([10, 0, 4, 20])
GROUP_MAC = bytes.fromhex("01005e0000fb")
GROUP_IP = bytes([224, 0, 0, 251])
TYPE_A, TYPE_PTR, TYPE_TXT, TYPE_SRV = 1, 12, 16, 33


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def udp_frame(dst_mac, dst_ip, src_port, dst_port, payload):
    udp = struct.pack("!HHHH", src_port, dst_port, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 255, 17, 0, HOST_IP, dst_ip)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return dst_mac + HOST_MAC + b"\x08\x00" + ip + udp


def dns_name(name):
    return b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"


def read_name(msg, at):
    labels, jumped, end = [], False, at
    while True:
        n = msg[at]
        if n == 0:
            return ".".join(labels), (end if jumped else at + 1)
        if n & 0xC0 == 0xC0:
            if not jumped:
                end = at + 2
            jumped, at = True, ((n & 0x3F) << 8) | msg[at + 1]
            continue
        labels.append(msg[at + 1:at + 1 + n].decode())
        at += 1 + n


def parse_dns(msg):
    ident, flags, qd, an, ns, ar = struct.unpack("!6H", msg[:12])
    at = 12
    for _ in range(qd):
        _, at = read_name(msg, at)
        at += 4
    records = []
    for _ in range(an + ns + ar):
        name, at = read_name(msg, at)
        rtype, rclass, ttl, length = struct.unpack("!HHIH", msg[at:at + 10])
        at += 10
        data = msg[at:at + length]
        if rtype == TYPE_PTR:
            value = read_name(msg, at)[0]
        elif rtype == TYPE_SRV:
            value = (struct.unpack("!H", data[4:6])[0], read_name(msg, at + 6)[0])
        elif rtype == TYPE_TXT:
            value, i = [], 0
            while i < len(data):
                value.append(data[i + 1:i + 1 + data[i]].decode())
                i += 1 + data[i]
        else:
            value = data
        records.append((name.lower(), rtype, value, ttl))
        at += length
    return ident, flags, records


class UsbCable:
    def __init__(self, path, own):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(own)
        self.path = path

    def send(self, kind, payload=b""):
        self.sock.sendto(bytes([kind]) + payload, self.path)

    def packets(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                return
            yield data[0], data[1:]

    def plug_in(self):
        for _ in range(50):
            self.send(ATTACH)
            ok = True
            for setup in (bytes([0x80, 6, 0, 1, 0, 0, 18, 0]), bytes([0, 9, 1, 0, 0, 0, 0, 0])):
                self.send(SETUP, setup)
                reply = next((p for k, p in self.packets(1.0) if k == REPLY), None)
                ok = ok and reply is not None and reply[:1] == b"\0"
            if ok:
                return True
            time.sleep(0.2)
        return False

    def mdns_messages(self, seconds, port=5353):
        """DNS messages the device sends to `port`, answering its ARP requests
        for the computer's address meanwhile."""
        for kind, frame in self.packets(seconds):
            if kind != FRAME or len(frame) < 42:
                continue
            ethertype = frame[12:14]
            if ethertype == b"\x08\x06" and frame[38:42] == HOST_IP:
                reply = (frame[6:12] + HOST_MAC + b"\x08\x06" + bytes.fromhex("0001080006040002") + HOST_MAC +
                         HOST_IP + frame[22:28] + frame[28:32])
                self.send(FRAME, reply)
            elif ethertype == b"\x08\x00" and frame[23] == 17:
                ihl = (frame[14] & 15) * 4
                udp = frame[14 + ihl:]
                if struct.unpack("!H", udp[2:4])[0] == port:
                    yield frame[14 + 12:14 + 16], parse_dns(udp[8:])

    def query(self, ident, questions, src_port=40000):
        msg = struct.pack("!6H", ident, 0, len(questions), 0, 0, 0)
        for name, qtype in questions:
            msg += dns_name(name) + struct.pack("!HH", qtype, 1)
        self.send(FRAME, udp_frame(GROUP_MAC, GROUP_IP, src_port, 5353, msg))


def plugged_in(dev):
    """The device with the cable's computer plugged in, and the instance name
    of its product service."""
    cable = UsbCable(dev.usb_socket, os.path.join(dev.scratch, "host.sock"))
    if not cable.plug_in():
        dev.stop()
        raise AssertionError("the adapter did not enumerate")

    def product_service():
        added = [line for line in dev.console().splitlines() if "Service added" in line and "httpd" not in line]
        return added and added[0].split("'")[1]

    instance = device.wait_for(product_service)
    assert instance, "the product service was not registered"
    return dev, cable, instance


class OnTheCable(unittest.TestCase):
    """A device of the class's own with the cable's computer plugged in."""

    @classmethod
    def setUpClass(cls):
        cls.dev, cls.cable, cls.instance = plugged_in(device.Device(usb_net=True))

    @classmethod
    def tearDownClass(cls):
        cls.cable.sock.close()
        cls.dev.stop()


class MdnsOverUsb(OnTheCable):

    def test_announcement_then_answers_to_a_one_shot_resolver(self):
        # After probing, the host name and both services are announced
        # (in one message or several, and on a loaded machine late)
        wanted = {("ovrelta.local", TYPE_A), ("_ovrelta._tcp.local", TYPE_PTR), ("_http._tcp.local", TYPE_PTR)}
        announced = set()
        for source, (_, flags, records) in self.cable.mdns_messages(20):
            if flags & 0x8000:
                announced |= {(r[0], r[1]) for r in records}
            if wanted <= announced:
                break
        self.assertEqual(wanted - announced, set())

        rows = [
            ([("ovrelta.local", TYPE_A)], ("ovrelta.local", TYPE_A, DEVICE_IP)),
            ([("_http._tcp.local", TYPE_PTR)], ("_http._tcp.local", TYPE_PTR, "httpd._http._tcp.local")),
            ([("httpd._http._tcp.local", TYPE_SRV)], ("httpd._http._tcp.local", TYPE_SRV, (80, "ovrelta.local"))),
            ([("httpd._http._tcp.local", TYPE_TXT)], ("httpd._http._tcp.local", TYPE_TXT, ["path=/"])),
            ([("_ovrelta._tcp.local", TYPE_PTR)],
             ("_ovrelta._tcp.local", TYPE_PTR, self.instance + "._ovrelta._tcp.local")),
            ([(self.instance + "._ovrelta._tcp.local", TYPE_TXT)],
             (self.instance + "._ovrelta._tcp.local", TYPE_TXT, ["name=Ovrelta"])),
            ([("_services._dns-sd._udp.local", TYPE_PTR)],
             ("_services._dns-sd._udp.local", TYPE_PTR, "_http._tcp.local")),
            ([("OVRELTA.local", TYPE_A)], ("ovrelta.local", TYPE_A, DEVICE_IP)),
        ]
        for ident, (questions, want) in enumerate(rows, start=100):
            with self.subTest(question=questions[0]):
                self.cable.query(ident, questions)
                got = None
                for source, (rid, flags, records) in self.cable.mdns_messages(10, port=40000):
                    if rid == ident:
                        got = records
                        self.assertEqual(source, DEVICE_IP)
                        break
                self.assertIsNotNone(got, "no unicast answer")
                self.assertIn(want[:3], [r[:3] for r in got])
                self.assertTrue(all(r[3] <= 10 for r in got), got)  # one-shot answers keep short TTLs
        # A name the device does not hold gets no answer
        self.cable.query(200, [("other.local", TYPE_A)])
        self.assertFalse([m for m in self.cable.mdns_messages(0.5, port=40000) if m[1][0] == 200])


def answers(cable, ident, questions, seconds=3):
    """The records of the device's unicast answer to a one-shot query, or
    None without one."""
    cable.query(ident, questions)
    for source, (rid, _, records) in cable.mdns_messages(seconds, port=40000):
        if rid == ident and source == DEVICE_IP:
            return records
    return None




def announced_names(cable, seconds, until):
    """The (name, type) pairs of the device's announcements, until `until` is
    among them or the time is up."""
    announced = set()
    for _, (_, flags, records) in cable.mdns_messages(seconds):
        if flags & 0x8000:
            announced |= {(r[0], r[1]) for r in records}
        if until in announced:
            break
    return announced


class RenameOverUsb(unittest.TestCase):
    """A rename through the API (over the Wi-Fi door, since the test holds
    the cable itself) is announced on the USB interface under the new name."""

    @classmethod
    def setUpClass(cls):
        def open_access(card):
            card.write("apps_data/web_server/access.json", '{"access_mode":1}')

        cls.dev, cls.cable, cls.instance = plugged_in(device.Device(usb_net=True, wifi=True, prepare=open_access))

    @classmethod
    def tearDownClass(cls):
        cls.cable.sock.close()
        cls.dev.stop()

    def test_rename_is_announced_with_the_new_name(self):
        # Answering under the old name first: the USB interface's responder is up
        idents = itertools.count(400)
        self.assertTrue(device.wait_for(
            lambda: answers(self.cable, next(idents), [("ovrelta.local", TYPE_A)], seconds=1), 20, step=0))
        r = device.request(self.dev.wifi_http, "POST", "/api/name", body='{"name":"Desk 7"}')
        self.assertEqual((r.status, r.body), (200, b'{"result":"OK"}\n'), r)
        self.assertIn(("desk7.local", TYPE_A), announced_names(self.cable, 20, ("desk7.local", TYPE_A)))

        got = answers(self.cable, 300, [("desk7.local", TYPE_A)])
        self.assertIsNotNone(got, "no answer for the new name")
        self.assertIn(("desk7.local", TYPE_A, DEVICE_IP), [r[:3] for r in got])
        got = answers(self.cable, 301, [(self.instance + "._ovrelta._tcp.local", TYPE_TXT)])
        self.assertIsNotNone(got, "no answer for the product service")
        self.assertIn((self.instance + "._ovrelta._tcp.local", TYPE_TXT, ["name=Desk 7"]), [r[:3] for r in got])
        got = answers(self.cable, 302, [("httpd._http._tcp.local", TYPE_SRV)])
        self.assertIn(("httpd._http._tcp.local", TYPE_SRV, (80, "desk7.local")), [r[:3] for r in got or []])
        # The old name is no longer held
        self.assertIsNone(answers(self.cable, 303, [("ovrelta.local", TYPE_A)], seconds=0.5))


def a_response(records):
    """A response from the cable's computer to the mDNS group: (owner,
    address bytes, declared data length or None) A records."""
    msg = struct.pack("!6H", 0, 0x8400, 0, len(records), 0, 0)
    for owner, address, length in records:
        msg += dns_name(owner) + struct.pack("!HHIH", TYPE_A, 0x8001, 120,
                                             len(address) if length is None else length) + address
    return msg


class ConflictsOverUsb(OnTheCable):
    """Another responder on the cable answering for the device's host name:
    only a whole record with another address takes the name away."""

    def test_only_another_address_renames_the_device(self):
        idents = itertools.count(500)
        self.assertTrue(device.wait_for(
            lambda: answers(self.cable, next(idents), [("ovrelta.local", TYPE_A)], seconds=1), 20, step=0))
        rows = [
            ("our own address repeated", [("ovrelta.local", DEVICE_IP, None)]),
            ("our own address, upper case", [("OVRELTA.local", DEVICE_IP, None)]),
            ("an address running past the message", [("ovrelta.local", bytes([10, 0, 4, 99]), 40)]),
            ("a whole record, then one cut short", [("ovrelta.local", DEVICE_IP, None),
                                                    ("ovrelta.local", bytes([10, 0]), 4)]),
        ]
        for what, records in rows:
            with self.subTest(what):
                self.cable.send(FRAME, udp_frame(GROUP_MAC, GROUP_IP, 5353, 5353, a_response(records)))
                # Taken in order: a rename would leave the old name unanswered
                got = answers(self.cable, next(idents), [("ovrelta.local", TYPE_A)])
                self.assertIn(("ovrelta.local", TYPE_A, DEVICE_IP), [r[:3] for r in got or []])

        self.cable.send(FRAME, udp_frame(GROUP_MAC, GROUP_IP, 5353, 5353,
                                         a_response([("ovrelta.local", bytes([10, 0, 4, 99]), None)])))
        got = device.wait_for(lambda: answers(self.cable, next(idents), [("ovrelta-2.local", TYPE_A)], seconds=1),
                              20, step=0)
        self.assertIn(("ovrelta-2.local", TYPE_A, DEVICE_IP), [r[:3] for r in got or []])
        self.assertIsNone(answers(self.cable, next(idents), [("ovrelta.local", TYPE_A)], seconds=0.5))


if __name__ == "__main__":
    unittest.main()
