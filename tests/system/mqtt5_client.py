"""A small MQTT 5 client for the tests that play the cloud: connect, subscribe,
publish with the request/response properties (response topic, correlation
data as bytes, message expiry), and every PUBLISH received with its
properties. Only what the tests use; QoS 0 and 1."""
import socket
import struct
import threading
import time

PROP_EXPIRY = 0x02
PROP_RESPONSE_TOPIC = 0x08
PROP_CORRELATION = 0x09

# Property kinds by identifier: 1, 2 and 4-byte integers, variable integers,
# strings and binary data, string pairs.
_KINDS = {0x01: "b", 0x02: "i", 0x03: "s", 0x08: "s", 0x09: "d", 0x0B: "v", 0x11: "i", 0x12: "s", 0x13: "h",
          0x15: "s", 0x16: "d", 0x17: "b", 0x18: "i", 0x19: "b", 0x1A: "s", 0x1C: "s", 0x1F: "s", 0x21: "h",
          0x22: "h", 0x23: "h", 0x24: "b", 0x25: "b", 0x26: "p", 0x27: "i", 0x28: "b", 0x29: "b", 0x2A: "b"}


def _varint(n):
    out = bytearray()
    while True:
        b = n % 128
        n //= 128
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def _string(data):
    if isinstance(data, str):
        data = data.encode()
    return struct.pack(">H", len(data)) + data


def _properties(props):
    body = bytearray()
    for pid, value in props:
        body.append(pid)
        kind = _KINDS[pid]
        if kind == "i":
            body += struct.pack(">I", value)
        elif kind in "sd":
            body += _string(value)
        else:
            raise ValueError("property %d not supported here" % pid)
    return _varint(len(body)) + bytes(body)


def _read_varint(data, pos):
    value, shift = 0, 0
    while True:
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos


def _parse_properties(data, pos):
    length, pos = _read_varint(data, pos)
    end = pos + length
    props = {}
    while pos < end:
        pid = data[pos]
        pos += 1
        kind = _KINDS[pid]
        if kind == "b":
            value, pos = data[pos], pos + 1
        elif kind == "h":
            value, pos = struct.unpack_from(">H", data, pos)[0], pos + 2
        elif kind == "i":
            value, pos = struct.unpack_from(">I", data, pos)[0], pos + 4
        elif kind == "v":
            value, pos = _read_varint(data, pos)
        elif kind in "sd":
            n = struct.unpack_from(">H", data, pos)[0]
            value, pos = bytes(data[pos + 2:pos + 2 + n]), pos + 2 + n
        else:
            n = struct.unpack_from(">H", data, pos)[0]
            key = data[pos + 2:pos + 2 + n]
            pos += 2 + n
            m = struct.unpack_from(">H", data, pos)[0]
            value, pos = (bytes(key), bytes(data[pos + 2:pos + 2 + m])), pos + 2 + m
        props[pid] = value
    return props, end


class Message:
    def __init__(self, topic, payload, props, at):
        self.topic = topic
        self.payload = payload
        self.props = props
        self.at = at

    def __repr__(self):
        return "Message(%r, %r, %r)" % (self.topic, self.payload[:80], self.props)


class Client:
    def __init__(self, port, client_id="cloud"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.messages = []
        self.lock = threading.Lock()
        self.next_id = 1
        self.acks = set()
        var = _string("MQTT") + bytes([5, 0x02]) + struct.pack(">H", 60) + _varint(0)
        self._send(0x10, var + _string(client_id))
        kind, body = self._read_packet()
        if kind != 0x20 or body[1] != 0:
            raise RuntimeError("CONNACK refused: %r" % body)
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()

    def _send(self, first, body):
        self.sock.sendall(bytes([first]) + _varint(len(body)) + body)

    def _read_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("broker closed")
            data += chunk
        return bytes(data)

    def _read_packet(self):
        first = self._read_exact(1)[0]
        length, shift = 0, 0
        while True:
            b = self._read_exact(1)[0]
            length |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                break
        return first, self._read_exact(length)

    def _read_loop(self):
        self.sock.settimeout(None)
        try:
            while True:
                first, body = self._read_packet()
                kind = first & 0xF0
                if kind == 0x30:
                    qos = (first >> 1) & 3
                    n = struct.unpack_from(">H", body, 0)[0]
                    topic = body[2:2 + n].decode()
                    pos = 2 + n
                    if qos:
                        pid = struct.unpack_from(">H", body, pos)[0]
                        pos += 2
                        self._send(0x40, struct.pack(">H", pid))
                    props, pos = _parse_properties(body, pos)
                    with self.lock:
                        self.messages.append(Message(topic, body[pos:], props, time.monotonic()))
                elif kind in (0x90, 0x40):
                    with self.lock:
                        self.acks.add(struct.unpack_from(">H", body, 0)[0])
        except (OSError, ConnectionError):
            pass

    def _packet_id(self):
        pid = self.next_id
        self.next_id += 1
        return pid

    def _wait_ack(self, pid, seconds=10):
        limit = time.monotonic() + seconds
        while time.monotonic() < limit:
            with self.lock:
                if pid in self.acks:
                    return True
            time.sleep(0.01)
        raise TimeoutError("no acknowledgement of packet %d" % pid)

    def subscribe(self, topic):
        pid = self._packet_id()
        self._send(0x82, struct.pack(">H", pid) + _varint(0) + _string(topic) + bytes([1]))
        self._wait_ack(pid)

    def publish(self, topic, payload, props=(), qos=1):
        if isinstance(payload, str):
            payload = payload.encode()
        body = _string(topic)
        pid = None
        if qos:
            pid = self._packet_id()
            body += struct.pack(">H", pid)
        self._send(0x30 | (qos << 1), body + _properties(props) + payload)
        if pid is not None:
            self._wait_ack(pid)

    def received(self, topic=None):
        with self.lock:
            return [m for m in self.messages if topic is None or m.topic == topic]

    def close(self):
        try:
            self._send(0xE0, b"\x00")
            self.sock.close()
        except OSError:
            pass
