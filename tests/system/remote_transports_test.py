"""The HTTP API and the state stream through the remote doors: a phone on the
simulated co-processor's Bluetooth LE (the control socket's "ble" commands)
and the cloud on a real Mosquitto, played by a small MQTT 5 client with the
request/response properties. The state messages are decoded by
python3-protobuf from the device's .proto files."""
import json
import os
import re
import shutil
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "state_client"))
import device  # noqa: E402
from device import request, wait_for  # noqa: E402
import mqtt5_client  # noqa: E402
from api_account_link_test import Broker, MOSQUITTO  # noqa: E402
from ovrelta_state import load_messages  # noqa: E402

SEM_VER = "X-API-Sem-Ver: 27.5.0\r\n"


def raw_get(path, extra=""):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s%sConnection: close\r\n\r\n" % (path, SEM_VER, extra)).encode()


def split_response(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    return status, body


class Phone:
    """The control socket's phone on the device's Bluetooth LE."""

    def __init__(self, dev):
        self.dev = dev

    def ok(self, line):
        reply = self.dev.control(line)
        if not reply.startswith("ok"):
            raise AssertionError("%s: %s" % (line, reply))
        return reply

    def notifications(self, characteristic):
        words = self.ok("ble notifications " + characteristic).split()
        return [bytes.fromhex(h) for h in words[2:]]


class BleDoors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dev = device.Device()
        cls.usb = cls.dev.usb_http
        cls.phone = Phone(cls.dev)
        r = request(cls.usb, "POST", "/api/ble/enable", timeout=10)
        assert r.status == 200, r
        cls.phone.ok("ble connect")
        for characteristic in ("uart-tx", "uart-cnt", "hm10-tx"):
            cls.phone.ok("ble subscribe " + characteristic)

    @classmethod
    def tearDownClass(cls):
        cls.dev.stop()

    def answer_over_ble(self, raw, seconds=15):
        """Writes the request to "Uart Rx" in pieces of at most 237 bytes and
        joins the notifications of "Uart Tx" until the answer is whole."""
        before = len(self.phone.notifications("uart-tx"))
        for at in range(0, len(raw), 237):
            self.phone.ok("ble write uart-rx " + raw[at:at + 237].hex())

        def whole():
            data = b"".join(self.phone.notifications("uart-tx")[before:])
            head, sep, body = data.partition(b"\r\n\r\n")
            if not sep:
                return None
            match = re.search(rb"(?i)content-length:\s*(\d+)", head)
            return data if match and len(body) >= int(match.group(1)) else None
        data = wait_for(whole, seconds)
        self.assertTrue(data, b"".join(self.phone.notifications("uart-tx")[before:]))
        return data

    def test_an_idle_link_keeps_the_count_still(self):
        # One answer is counted when its connection closes ...
        counted = len(self.phone.notifications("uart-cnt"))
        status, _ = split_response(self.answer_over_ble(raw_get("/api/version")))
        self.assertEqual(status, 200)
        self.assertTrue(wait_for(lambda: len(self.phone.notifications("uart-cnt")) > counted, 10))
        counted = len(self.phone.notifications("uart-cnt"))
        # ... and then nothing while the phone asks nothing, past two of the
        # web server's 10 s limits for a request head
        time.sleep(25)
        self.assertEqual(len(self.phone.notifications("uart-cnt")), counted,
                         [struct.unpack("<I", n)[0] for n in self.phone.notifications("uart-cnt")])

    def test_http_request_answered_as_over_tcp(self):
        over_tcp = request(self.usb, "GET", "/api/version", headers={"X-API-Sem-Ver": "27.5.0"})
        status, body = split_response(self.answer_over_ble(raw_get("/api/version")))
        self.assertEqual((status, body), (over_tcp.status, over_tcp.body))
        # An answer longer than one notification comes in 237-byte pieces
        before = len(self.phone.notifications("uart-tx"))
        status, body = split_response(self.answer_over_ble(raw_get("/api/time/tzlist")))
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), request(self.usb, "GET", "/api/time/tzlist").json())
        pieces = self.phone.notifications("uart-tx")[before:]
        self.assertGreater(len(pieces), 2)
        self.assertTrue(all(1 <= len(p) <= 237 for p in pieces), [len(p) for p in pieces])
        self.assertEqual(b"".join(pieces).partition(b"\r\n\r\n")[2], body)
        # Each closed connection is counted in "Uart Cnt"
        self.assertTrue(wait_for(lambda: self.phone.notifications("uart-cnt"), 10))
        count = struct.unpack("<I", self.phone.notifications("uart-cnt")[-1])[0]
        self.assertGreaterEqual(count, 1)

        # Disabling ends the repeater within its poll; enabled again, a fresh
        # repeater takes the phone's writes (the old one's callbacks are gone)
        started = time.monotonic()
        self.assertEqual(request(self.usb, "POST", "/api/ble/disable", timeout=10).status, 200)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(request(self.usb, "POST", "/api/ble/enable", timeout=10).status, 200)
        self.phone.ok("ble connect")
        for characteristic in ("uart-tx", "uart-cnt", "hm10-tx"):
            self.phone.ok("ble subscribe " + characteristic)
        status, body = split_response(self.answer_over_ble(raw_get("/api/version")))
        self.assertEqual((status, body), (over_tcp.status, over_tcp.body))

    def test_state_stream_in_packets(self):
        messages = load_messages()

        def one_message():
            packets = self.phone.notifications("hm10-tx")
            # The packets of the last whole message: num 0 to count - 1
            for start in range(len(packets) - 1, -1, -1):
                num, count, size = struct.unpack_from("<HHH", packets[start])
                if num == 0 and start + count <= len(packets):
                    return packets[start:start + count]
            return None
        packets = wait_for(one_message, 15)
        self.assertTrue(packets, self.dev.console()[-3000:])
        payload = b""
        for i, p in enumerate(packets):
            num, count, size = struct.unpack_from("<HHH", p)
            self.assertEqual((len(p), num, count), (237, i, len(packets)))
            self.assertTrue(1 <= size <= 231)
            payload += p[6:6 + size]
        state = messages.State()
        state.ParseFromString(payload)
        self.assertGreater(state.timestamp, 0, state)


@unittest.skipUnless(shutil.which("mosquitto_sub") and os.path.exists(MOSQUITTO), "Mosquitto is not installed")
class MqttDoors(unittest.TestCase):
    SESSION = "s-remote"

    @classmethod
    def setUpClass(cls):
        cls.broker = Broker()
        cls.dev = device.Device(wifi=True)
        cls.usb = cls.dev.usb_http
        cls.link()
        cls.cloud = mqtt5_client.Client(cls.broker.port, "cloud-test")
        cls.cloud.subscribe("sessions/%s/up/v1/#" % cls.SESSION)

    @classmethod
    def tearDownClass(cls):
        cls.cloud.close()
        cls.dev.stop()
        cls.broker.stop()

    @classmethod
    def link(cls):
        backend = {"server_url": "mqtt://host.test:%d" % cls.broker.port, "client_cert_type": "none",
                   "ignore_server_cert": True}
        assert request(cls.usb, "PUT", "/api/account/backend", body=json.dumps(backend)).status == 200
        assert wait_for(lambda: request(cls.usb, "GET", "/api/account/status").json() == {"status": "connected"}, 30)
        replies = []
        asker = threading.Thread(target=lambda: replies.append(request(cls.usb, "POST", "/api/account/link", timeout=10)))
        asker.start()
        topics = wait_for(lambda: cls.broker.published_topics(r"devices/[^/']+/up/v1/link/request"), 5)
        assert topics, cls.broker.log()[-2000:]
        down = topics[0].replace("/up/", "/down/")
        cls.broker.publish(down.replace("link/request", "link/otp"), json.dumps({"code": "1", "expires_at": 1}))
        asker.join(10)
        cls.broker.publish(down.replace("link/request", "link/token"),
                           json.dumps({"session_id": cls.SESSION, "token": "t", "email": "a@b.c", "user_id": "u"}))
        assert wait_for(lambda: request(cls.usb, "GET", "/api/account/info").json().get("linked"), 30), \
            request(cls.usb, "GET", "/api/account/info").body
        # Linked and subscribed: the session's request topic is in the broker's log
        assert wait_for(lambda: "sessions/%s/down/v1/http-request" % cls.SESSION in cls.broker.log()
                        and "sessions/%s/down/v1/stream-request" % cls.SESSION in cls.broker.log(), 20)

    def ask(self, raw, correlation, reply_tail="reply", seconds=10):
        topic = "sessions/%s/up/v1/%s" % (self.SESSION, reply_tail)
        before = len(self.cloud.received(topic))
        self.cloud.publish("sessions/%s/down/v1/http-request" % self.SESSION, raw,
                           [(mqtt5_client.PROP_RESPONSE_TOPIC, topic), (mqtt5_client.PROP_CORRELATION, correlation)])
        answers = wait_for(lambda: self.cloud.received(topic)[before:], seconds)
        self.assertTrue(answers, "no answer to %r" % raw[:60])
        return answers[0]

    def test_requests_through_the_proxy(self):
        access = request(self.usb, "GET", "/api/access").body
        # Allowed, with a correlation id holding a zero byte
        correlation = b"id\x00\xffend"
        answer = self.ask(raw_get("/api/version"), correlation)
        status, body = split_response(answer.payload)
        self.assertEqual(status, 200, answer.payload)
        self.assertEqual(json.loads(body), request(self.usb, "GET", "/api/version").json())
        self.assertEqual(answer.props.get(mqtt5_client.PROP_CORRELATION), correlation)

        refused = b"HTTP/1.1 422 Unprocessable Entity\r\n\r\n"
        # A forbidden request pipelined behind an allowed one
        pipelined = raw_get("/api/version").replace(b"Connection: close\r\n", b"") + \
            b"POST /api/access?mode=enabled HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"
        self.assertEqual(self.ask(pipelined, b"p-1").payload, refused)
        # A blocked family under case and encoding variants
        for method, path in (("POST", "/api/update"), ("POST", "/API/Update"), ("post", "/api//update/"),
                             ("POST", "/api/%75pdate"), ("POST", "/api/%61ccess?mode=enabled"),
                             ("POST", "/api/storage/write?path=/ext/x.txt")):
            raw = ("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx" % (method, path)).encode()
            answer = self.ask(raw, ("v-" + path).encode())
            self.assertEqual(answer.payload, refused, path)
        # Nothing was changed behind the door
        self.assertFalse(self.dev.card.exists("x.txt"))
        self.assertEqual(request(self.usb, "GET", "/api/access").body, access)

    def test_requests_the_device_cannot_take_leave_it_linked(self):
        """Each request is followed by one the device answers on the same
        session: a broker that ended it for a protocol error, or a buffer
        that overflowed, would show as a new connection or no answer."""
        connections = self.broker.device_connections()
        name = request(self.usb, "GET", "/api/name").body
        body = b'{"name":"Wildcard"}'
        rename = (b"POST /api/name HTTP/1.1\r\nHost: 127.0.0.1\r\n" + SEM_VER.encode() +
                  b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        up = "sessions/%s/up/v1/" % self.SESSION
        # A response topic must be a topic name: the request is dropped, not run
        for topic in (up + "#", up + "+/reply", up + "a+b", "#"):
            with self.subTest(response_topic=topic):
                self.cloud.publish("sessions/%s/down/v1/http-request" % self.SESSION, rename,
                                   [(mqtt5_client.PROP_RESPONSE_TOPIC, topic), (mqtt5_client.PROP_CORRELATION, b"w")])
                status, _ = split_response(self.ask(raw_get("/api/version"), b"after-" + topic.encode()).payload)
                self.assertEqual(status, 200)
                self.assertEqual(self.broker.device_connections(), connections, self.broker.log()[-3000:])
        self.assertEqual(request(self.usb, "GET", "/api/name").body, name)
        # A message larger than the device takes stays with the broker
        big = raw_get("/api/version") + b"x" * (3 * 1024 * 1024 + 512 * 1024)
        self.cloud.publish("sessions/%s/down/v1/http-request" % self.SESSION, big,
                           [(mqtt5_client.PROP_RESPONSE_TOPIC, up + "reply"), (mqtt5_client.PROP_CORRELATION, b"big")])
        answer = self.ask(raw_get("/api/version"), b"after-big")
        self.assertEqual(answer.props.get(mqtt5_client.PROP_CORRELATION), b"after-big")
        self.assertEqual(split_response(answer.payload)[0], 200)
        self.assertEqual(self.broker.device_connections(), connections, self.broker.log()[-3000:])

    def test_state_stream_renewal_and_expiry(self):
        messages = load_messages()
        topic = "sessions/%s/up/v1/stream/1" % self.SESSION
        props = [(mqtt5_client.PROP_RESPONSE_TOPIC, topic), (mqtt5_client.PROP_EXPIRY, 3)]
        limits = json.dumps({"message_limits": {"max_count": 2, "interval_s": 1}})
        self.cloud.publish("sessions/%s/down/v1/stream-request" % self.SESSION, limits, props)
        self.assertTrue(wait_for(lambda: len(self.cloud.received(topic)) >= 2, 10))
        state = messages.State()
        state.ParseFromString(self.cloud.received(topic)[0].payload)
        # Renewed before it expires, it keeps streaming past the first expiry
        for _ in range(3):
            time.sleep(1.5)
            self.cloud.publish("sessions/%s/down/v1/stream-request" % self.SESSION, limits, props)
        count = len(self.cloud.received(topic))
        time.sleep(1.5)
        self.assertGreater(len(self.cloud.received(topic)), count)
        # Left alone, it expires
        time.sleep(4)
        count = len(self.cloud.received(topic))
        time.sleep(3)
        self.assertEqual(len(self.cloud.received(topic)), count)
        # An empty request stops a stream at once
        self.cloud.publish("sessions/%s/down/v1/stream-request" % self.SESSION, limits, props)
        self.assertTrue(wait_for(lambda: len(self.cloud.received(topic)) > count, 10))
        self.cloud.publish("sessions/%s/down/v1/stream-request" % self.SESSION, b"",
                           [(mqtt5_client.PROP_RESPONSE_TOPIC, topic)])
        time.sleep(1.5)
        count = len(self.cloud.received(topic))
        time.sleep(2.5)
        self.assertEqual(len(self.cloud.received(topic)), count)


if __name__ == "__main__":
    unittest.main()
