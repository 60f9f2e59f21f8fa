"""The simulated device as a user's computer sees it: build/ovrelta started
with a fresh state directory, reached over the USB door (and the Wi-Fi door
when it joins the lab network), stopped at the end."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

OVRELTA = os.environ.get("OVRELTA", os.path.join(os.path.dirname(__file__), "../../build/ovrelta"))

WIFI_SETTINGS = {
    "version": 1,
    "values": {
        "credentials": {"ssid": "Ovrelta Lab", "passphrase": "lab-passphrase", "security": "wpa2"},
        "ip_config": {"management": "dhcp", "type": "v4",
                      "ipv4": {"address": "0.0.0.0", "mask": "0.0.0.0", "gateway": "0.0.0.0"},
                      "ipv6": {"local": "x", "global": "x", "gateway": "x"}},
    },
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# How long a device may take to boot.
BOOT_S = 60.0


def wait_for(check, seconds=20.0, step=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(step)
    return None


def error_body(text):
    """The body of an API error reply, byte for byte."""
    return (json.dumps({"error": text}, separators=(",", ":")) + "\n").encode()


class Response:
    def __init__(self, status, headers, body, closed):
        self.status = status
        self.headers = headers  # lower-case names
        self.body = body
        self.closed = closed

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return "Response(%d, %r, %r)" % (self.status, self.headers, self.body[:200])


def request(port, method, path, headers=None, body=b"", timeout=15.0, check_closed=False):
    """One request on its own connection, bytes exactly as given (no header
    is added but Host and, with a body, Content-Length). The time-out is
    for a machine running the whole suite at once, not an expected delay."""
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:%d" % port]
    for name, value in (headers or {}).items():
        lines.append("%s: %s" % (name, value))
    if isinstance(body, str):
        body = body.encode()
    if body:
        lines.append("Content-Length: %d" % len(body))
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
    return exchange(port, raw, timeout, check_closed)


def exchange(port, raw, timeout=15.0, check_closed=False):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                raise ConnectionError("closed before a reply: %r" % data)
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(rest) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            rest += chunk
        body = rest[:length]
        # Does the server close the connection after this reply?
        closed = None
        if check_closed:
            s.settimeout(0.5)
            try:
                closed = s.recv(1) == b""
            except (socket.timeout, ConnectionResetError):
                closed = False
        return Response(status, headers, body, closed)


class Device:
    def __init__(self, wifi=False, prepare=None, usb_net=False):
        """usb_net: the test plays the USB host itself on the cable's socket
        (self.usb_socket) instead of the USB door's computer."""
        self.usb_net = usb_net
        # A directory the firmware makes itself is a factory-new device
        self.scratch = tempfile.mkdtemp(prefix="ovrelta_system_")
        self.state = os.path.join(self.scratch, "state")
        self.usb_http = free_port()
        self.usb_telnet = free_port()
        self.wifi_http = free_port()
        self.wifi_telnet = free_port()
        self.log = os.path.join(self.scratch, "console.log")
        self.usb_socket = os.path.join(self.scratch, "usb.sock")
        self.control_path = os.path.join(self.scratch, "control")
        ext = os.path.join(self.state, "storage", "ext")
        self.start()
        if wifi or prepare:
            # Files on the card of a device that has made it, written while
            # it is off, as a computer would write the card
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(10)
            if wifi:
                self.write(os.path.join(ext, "apps_data/wifi/settings.json"), json.dumps(WIFI_SETTINGS))
            if prepare:
                prepare(ext)
            self.start()
        if wifi and not wait_for(lambda: self.answers(self.wifi_http)):
            self.stop()
            raise RuntimeError("the device did not answer over the Wi-Fi door")

    def start(self):
        usb = ["--usb-net=unix:" + self.usb_socket] if self.usb_net else [
            "--usb-host", "--usb-http-port", str(self.usb_http), "--usb-telnet-port", str(self.usb_telnet)]
        self.process = subprocess.Popen(
            [OVRELTA, "--headless", "--state", self.state, "--log", self.log] + usb +
            ["--wifi-http-port", str(self.wifi_http), "--wifi-telnet-port", str(self.wifi_telnet),
             "--control=unix:" + self.control_path],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.scratch, "stderr.log"), "ab"))
        # A whole firmware's boot, which on a loaded two-core machine running
        # the sanitizer builds takes well over the usual bound.
        if self.usb_net:
            if not wait_for(lambda: "CliSocketServer" in self.console(), BOOT_S):
                self.stop()
                raise RuntimeError("the device did not start")
            return
        if not wait_for(lambda: self.answers(self.usb_http), BOOT_S):
            self.stop()
            raise RuntimeError("the device did not answer over the USB door")

    @staticmethod
    def write(path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def ext(self, rel):
        return os.path.join(self.state, "storage", "ext", rel)

    def answers(self, port):
        try:
            return request(port, "GET", "/api/version", timeout=1.0).status == 200
        except OSError:
            return False

    def control(self, line):
        """One line of the control socket and its reply line."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(self.control_path)
            s.sendall(line.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                piece = s.recv(65536)
                if not piece:
                    break
                reply += piece
            return reply.decode().strip()

    def console(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(10)
        # A sanitizer build reports on standard error: a report fails the test
        try:
            with open(os.path.join(self.scratch, "stderr.log"), errors="replace") as f:
                errors = f.read()
        except FileNotFoundError:
            errors = ""
        shutil.rmtree(self.scratch, ignore_errors=True)
        for marker in ("ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"):
            at = errors.find(marker)
            if at >= 0:
                raise AssertionError("the firmware's sanitizer reported:\n" + errors[at:at + 3000])


class Shell:
    """A raw TCP connection to the command line."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.data = b""

    def read_until(self, marker, seconds=5.0):
        deadline = time.monotonic() + seconds
        while marker not in self.data and time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            self.data += chunk
        return marker in self.data

    def closed_within(self, seconds=5.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return False
            except ConnectionResetError:
                return True
            if not chunk:
                return True
            self.data += chunk
        return False

    def send(self, text):
        self.sock.sendall(text.encode() if isinstance(text, str) else text)

    def close(self):
        self.sock.close()
