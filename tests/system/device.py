"""The simulated device as its users and a user's computer see it:
build/ovrelta started with a fresh state directory, reached over the USB
door (and the Wi-Fi door when it joins the lab network) or through its
control socket (keys, switch, panels), stopped at the end."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vexa_panels import Panels  # noqa: E402

OVRELTA = os.environ.get("OVRELTA", os.path.join(os.path.dirname(__file__), "../../build/ovrelta"))
# The card tool of the same build: it reads and writes the files on a state
# directory's card image ("card.img").
CARD_TOOL = os.environ.get("OVRELTA_CARD", os.path.join(os.path.dirname(OVRELTA), "ovrelta-card"))

WIFI_SETTINGS = {
    "version": 1,
    "values": {
        "credentials": {"ssid": "Ovrelta Lab", "passphrase": "lab-passphrase", "security": "wpa2"},
        "ip_config": {"management": "dhcp", "type": "v4",
                      "ipv4": {"address": "0.0.0.0", "mask": "0.0.0.0", "gateway": "0.0.0.0"},
                      "ipv6": {"local": "x", "global": "x", "gateway": "x"}},
    },
}


# Sockets that keep the ports handed out bound for this process's life.
_held_ports = []


def free_port():
    """A loopback port no other test can be handed while this one lives.

    A port that was only free when asked is a race: a device that restarts,
    or one still booting, leaves its ports unbound for seconds, and a test
    running beside it could be given the same port and talk to the wrong
    device. The socket stays bound (not listening) with address reuse, as
    the device's listeners are made, so they bind beside it, while the
    kernel hands the port to no one else."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    _held_ports.append(s)
    return s.getsockname()[1]


# How long a device may take to boot.
BOOT_S = 60.0


def wait_for(check, seconds=20.0, process=None, step=0.05):
    """The check's first true value within the bound, else None; gives up
    early once `process` (a device's) has ended.

    Only a check begun once the bound has passed says no: a check can take
    longer than the bound on a loaded machine (reading text off both panels
    costs seconds of CPU), and the one look it gets would then be at what
    the device showed when the wait began."""
    deadline = time.monotonic() + seconds
    while True:
        began = time.monotonic()
        result = check()
        if result:
            return result
        if began >= deadline or (process is not None and process.poll() is not None):
            return None
        time.sleep(step)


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


class Card:
    """The files on a state directory's card image, through the card tool,
    as a computer with the card in its reader sees them. Write only while
    the device is off; while it runs, read only files the firmware has
    closed. A path is a device path ("/ext/...", "/bkp/...") or one
    relative to "/ext"."""

    def __init__(self, state):
        self.state = state

    @staticmethod
    def path(rel):
        if rel.startswith("/ext/") or rel.startswith("/bkp/") or rel in ("/ext", "/bkp"):
            return rel
        return "/ext/" + rel

    def tool(self, *args, data=None, check=True):
        done = subprocess.run([CARD_TOOL, self.state] + list(args), input=data, capture_output=True)
        if check and done.returncode != 0:
            raise OSError("ovrelta-card %s: %s" % (" ".join(args), done.stderr.decode(errors="replace").strip()))
        return done

    def make(self, mib=None):
        """A new card as the board fits one, before the device's first
        boot: the same partitions, file systems and factory contents."""
        os.makedirs(self.state, exist_ok=True)
        self.tool("new", *([str(mib)] if mib else []))

    def stat(self, rel):
        """("d" or "-", size), or None when there is no such entry."""
        done = self.tool("stat", self.path(rel), check=False)
        if done.returncode != 0:
            return None
        kind, size = done.stdout.decode().split()
        return kind, int(size)

    def exists(self, rel):
        return self.stat(rel) is not None

    def size(self, rel):
        entry = self.stat(rel)
        if entry is None:
            raise FileNotFoundError(self.path(rel))
        return entry[1]

    def read_bytes(self, rel):
        done = self.tool("cat", self.path(rel), check=False)
        if done.returncode != 0:
            raise FileNotFoundError("%s: %s" % (self.path(rel), done.stderr.decode(errors="replace").strip()))
        return done.stdout

    def read(self, rel):
        return self.read_bytes(rel).decode()

    def write(self, rel, data):
        """The whole file, with the directories it needs."""
        path = self.path(rel)
        parent = path.rsplit("/", 1)[0]
        if parent not in ("/ext", "/bkp"):
            self.tool("mkdir", parent)
        self.tool("put", path, data=data.encode() if isinstance(data, str) else data)

    def mkdir(self, rel):
        self.tool("mkdir", self.path(rel))

    def remove(self, rel):
        self.tool("rm", self.path(rel))

    def move(self, rel, new_rel):
        self.tool("mv", self.path(rel), self.path(new_rel))

    def listdir(self, rel):
        """The names in a directory, in the card's order."""
        out = self.tool("ls", self.path(rel)).stdout.decode()
        return [line.split(None, 2)[2] for line in out.splitlines() if line]

    def put_tree(self, host_dir, rel):
        """A host directory's files onto the card below `rel`."""
        for root, _, files in os.walk(host_dir):
            inside = os.path.relpath(root, host_dir)
            base = self.path(rel) if inside == "." else self.path(rel) + "/" + inside
            self.mkdir(base)
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.write(base + "/" + name, f.read())


class Device:
    """One simulated device on a scratch state directory of its own.

    Doors: the USB door's computer by default (usb_http, usb_telnet);
    usb_net=True has the test play the USB host itself on the cable's socket
    (self.usb_socket); usb_door=False leaves the cable unplugged, and the
    device is reached through its control socket only (keys, switch,
    panels, light). Every device has the control socket and its console log.

    kill() ends the process and keeps the state directory, for a restart
    with start(); stop() ends it for good, removes the scratch directory and
    fails on a sanitizer's report."""

    def __init__(self, wifi=False, prepare=None, usb_net=False, usb_door=True, lux=None, args=(), start=True):
        """lux: the light level set after each start (the sensor starts at
        the board's 400 lux). args: more command-line options.
        start=False leaves the start to the test (launch() or start())."""
        self.usb_net = usb_net
        self.usb_door = usb_door and not usb_net
        self.lux = lux
        self.args = list(args)
        self.process = None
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
        self.card = Card(self.state)
        if not start:
            return
        self.start()
        if wifi or prepare:
            # Files on the card of a device that has made it, written while
            # it is off, as a computer would write the card
            self.kill()
            if wifi:
                self.card.write("apps_data/wifi/settings.json", json.dumps(WIFI_SETTINGS))
            if prepare:
                prepare(self.card)
            self.start()
        if wifi and not wait_for(lambda: self.answers(self.wifi_http)):
            self.stop()
            raise RuntimeError("the device did not answer over the Wi-Fi door")

    def launch(self):
        """Starts the process and returns at once."""
        if self.usb_net:
            usb = ["--usb-net=unix:" + self.usb_socket]
        elif self.usb_door:
            usb = ["--usb-host", "--usb-http-port", str(self.usb_http), "--usb-telnet-port", str(self.usb_telnet)]
        else:
            usb = []
        with open(os.path.join(self.scratch, "stderr.log"), "ab") as errors:
            self.process = subprocess.Popen(
                [OVRELTA, "--headless", "--state", self.state, "--log", self.log] + usb +
                ["--wifi-http-port", str(self.wifi_http), "--wifi-telnet-port", str(self.wifi_telnet),
                 "--control=unix:" + self.control_path] + self.args,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)

    def start(self):
        """Starts the process and waits until its doors answer: a whole
        firmware's boot, which on a loaded two-core machine running the
        sanitizer builds takes well over the usual bound."""
        self.launch()
        if self.usb_net:
            ready, what = lambda: "CliSocketServer" in self.console(), "start"
        elif self.usb_door:
            ready, what = lambda: self.answers(self.usb_http), "answer over the USB door"
        else:
            # Keys reach the firmware through the co-processor
            ready, what = lambda: "linked=yes" in self.control("link"), "link the co-processor"
        if not wait_for(ready, BOOT_S, self.process):
            self.stop()
            raise RuntimeError("the device did not %s" % what)
        if self.lux is not None:
            assert self.control("lux %d" % self.lux) == "ok"

    @staticmethod
    def write(path, text):
        """A host file, with the directories it needs."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def live_write(self, rel, data):
        """Writes a file while the device runs: through its own command
        line, since the card is the firmware's then."""
        path = Card.path(rel)
        data = data.encode() if isinstance(data, str) else data
        parts = path.split("/")[1:-1]
        lines = ["storage mkdir /" + "/".join(parts[:i]) for i in range(2, len(parts) + 1)]
        lines.append("storage remove " + path)
        shell = open_shell(self, 30)
        try:
            for line in lines:
                shell.data = b""
                shell.send(line + "\r\n")
                shell.read_until(PROMPT, 30)
            shell.data = b""
            # CR alone ends the line: an LF after it would be the data's
            # first byte
            shell.send("storage write_chunk %s %d\r" % (path, len(data)))
            if not shell.read_until(b"Ready", 30):
                raise OSError("storage write_chunk %s: %r" % (path, shell.data[-300:]))
            shell.sock.sendall(data)
            if not shell.read_until(PROMPT, 60):
                raise OSError("storage write_chunk %s did not end: %r" % (path, shell.data[-300:]))
        finally:
            shell.close()

    def live_command(self, line):
        """One storage command ("storage rename A B") while the device runs."""
        shell = open_shell(self, 30)
        try:
            shell.data = b""
            shell.send(line + "\r\n")
            shell.read_until(PROMPT, 30)
            return shell.data.decode(errors="replace")
        finally:
            shell.close()

    def answers(self, port):
        try:
            return request(port, "GET", "/api/version", timeout=1.0).status == 200
        except OSError:
            return False

    def control(self, line, timeout=10.0):
        """One line of the control socket and its reply line; "" while the
        socket is not there (booting, or a reset)."""
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(timeout)
                s.connect(self.control_path)
                s.sendall(line.encode() + b"\n")
                reply = b""
                while not reply.endswith(b"\n"):
                    piece = s.recv(1 << 20)
                    if not piece:
                        break
                    reply += piece
                return reply.decode().strip()
        except OSError:
            return ""

    def console(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait(self, condition, what, seconds=20.0):
        """The condition's first true value; fails with the console's tail
        when none comes within the bound or the firmware ends first."""
        last = {}

        def check():
            last["value"] = condition()
            return last["value"]

        result = wait_for(check, seconds, self.process, step=0.1)
        if result:
            return result
        if self.process.poll() is not None:
            raise AssertionError("the firmware ended (%s) while waiting for %s\n%s" %
                                 (self.process.returncode, what, self.console()[-3000:]))
        raise AssertionError("no %s within %d s (last: %r)\n%s" % (what, seconds, last.get("value"),
                                                                    self.console()[-3000:]))

    def wait_log(self, text, count=1, seconds=20.0):
        """Until the console holds `text` `count` times."""
        self.wait(lambda: self.console().count(text) >= count, repr(text), seconds)

    def input(self, line, seconds=10.0):
        """A key or switch line of the control socket. Between two boots
        (a reset, an update) the socket is not there or the link is down,
        and the line waits for the next boot's link."""
        replies = []

        def sent():
            replies.append(self.control(line))
            return replies[-1] == "ok" or (replies[-1] and not replies[-1].startswith("error link down"))
        wait_for(sent, seconds, self.process, step=0.1)
        assert replies and replies[-1] == "ok", (line, replies[-3:])

    def press(self, button):
        """A Short press: its release goes out with it, so a busy machine
        never makes it a Long one."""
        self.input("button %s tap" % button)

    def turn(self, steps):
        self.input("encoder %+d" % steps)

    def switch(self, position):
        self.input("switch " + position)

    def frame(self, panel):
        """A panel's decoded frame as hex ("front": RGB, "back": grey), or
        None while the control socket does not answer."""
        reply = self.control("frame " + panel)
        return reply[3:] if reply.startswith("ok ") else None

    def lit(self, panel, missing=None):
        """Whether the panel shows anything. While the control socket does
        not answer (a reset, a host too busy to answer in time) the answer
        is `missing`, or by default a failed assertion."""
        frame = self.frame(panel)
        if frame is None and missing is not None:
            return missing
        assert frame is not None, "no %s frame" % panel
        return any(c != "0" for c in frame)

    def panels(self):
        """Both panels, read one after the other, or None."""
        front, back = self.frame("front"), self.frame("back")
        if front is None or back is None:
            return None
        return Panels.parse(front, back)

    def dismiss_greeting(self):
        """A fresh device greets until a button is pressed: the press goes
        to the greeting, not to the app behind it. A press before the
        greeting shows is lost, so press until its marker is written."""
        self.wait_log("greeting until a button", seconds=BOOT_S)
        for _ in range(10):
            self.press("ok")
            if wait_for(lambda: self.card.exists("apps_data/power_on/done.txt"), 2.0, self.process):
                # The desktop then starts the switch position's app, which
                # would replace an app opened meanwhile: wait for that start
                def next_app():
                    log = self.console()
                    return "Starting " in log[log.rfind("Starting Power On") + len("Starting Power On"):]
                wait_for(next_app, 10.0, self.process)
                return
        raise AssertionError("the greeting did not end\n" + self.console()[-3000:])

    def kill(self):
        """Ends the process; the state directory stays for the next start."""
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)

    def stop(self):
        self.kill()
        if os.environ.get("OVRELTA_TEST_LOG") or os.environ.get("VEXA_TEST_LOG"):
            sys.stderr.write(self.console()[-4000:])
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


# The command line's prompt.
PROMPT = b">: "


def open_shell(dev, seconds=5.0):
    """The USB door's command line at its first prompt; a device whose
    prompt does not come is stopped, and the start fails."""
    shell = Shell(dev.usb_telnet)
    if not shell.read_until(PROMPT, seconds):
        shell.close()
        dev.stop()
        raise RuntimeError("no prompt on the command line: %r" % shell.data[-200:])
    return shell


def free_heap(port, seconds=20.0):
    """The device's free heap from "free" on a command line of its own at
    `port`; -1 when the command line does not answer (the device reset,
    say after running out of memory); None in a build whose heap is the
    host's allocator (the sanitizer builds), which keeps no figures."""
    try:
        shell = Shell(port)
        shell.read_until(PROMPT, seconds)
        shell.data = b""
        shell.send("free\r\n")
        shell.read_until(PROMPT, seconds)
        shell.close()
    except OSError:
        return -1
    if b"no figures" in shell.data:
        return None
    found = re.search(rb"Free heap size: (\d+)", shell.data)
    return int(found.group(1)) if found else -1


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
