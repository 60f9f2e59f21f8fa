#!/usr/bin/env python3
"""A cloud for a device on this machine: account linking by PIN and the timer.

The device's cloud link speaks MQTT 5 with a broker; this is the cloud's
side of it, played against that broker's plain listener with Mosquitto's
own clients (mosquitto_sub, mosquitto_pub from Debian's mosquitto-clients).

    ovrelta_cloud.py serve [--dir DIR]        answers each link request with a
                                              PIN and follows the timers
    ovrelta_cloud.py confirm PIN [--email E]  the owner confirms a PIN: the
                                              device gets its session
    ovrelta_cloud.py timer start MINUTES      a timer set from the cloud
    ovrelta_cloud.py timer pause|resume|stop

`serve` runs until it is stopped and prints one line an event. It keeps
the PINs it handed out and each session's latest timer in DIR (default
/tmp/ovrelta-cloud), where `confirm` and `timer` find them; all take
--host and --port of the broker's plain listener (default 127.0.0.1:1883,
as scripts/local-servers starts it).
"""
import argparse
import json
import os
import re
import secrets
import signal
import subprocess
import sys
import time

LINK_REQUEST = re.compile(r"^devices/([^/]+)/up/v1/link/request$")
SNAPSHOT = re.compile(r"^sessions/([^/]+)/up/v1/vexa/snapshot$")
PIN_LIFETIME_S = 600
DEFAULT_HOST, DEFAULT_PORT, DEFAULT_DIR = "127.0.0.1", 1883, "/tmp/ovrelta-cloud"
# Any card will do for a timer the cloud starts; the device shows its time.
CLOUD_CARD = "00000000-0000-4000-8000-00000000c10d"


class CloudError(Exception):
    pass


class Store:
    """The cloud's memory: PINs handed out and the latest timer of each
    session, one JSON file each, replaced whole."""

    def __init__(self, directory):
        self.dir = directory
        os.makedirs(directory, exist_ok=True)

    def load(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            return {}

    def save(self, name, value):
        # The server and a command may save at once: each writes a file of
        # its own, so that neither replaces the file with the other's half.
        path = os.path.join(self.dir, name)
        temporary = "%s.%d.tmp" % (path, os.getpid())
        with open(temporary, "w") as f:
            json.dump(value, f)
        os.replace(temporary, path)


def publish(args, topic, payload):
    done = subprocess.run(["mosquitto_pub", "-V", "mqttv5", "-h", args.host, "-p", str(args.port), "-q", "1",
                           "-t", topic, "-m", payload], capture_output=True, text=True, timeout=15)
    if done.returncode != 0:
        raise CloudError("cannot publish to %s:%d: %s" % (args.host, args.port, done.stderr.strip()))


def now_ms():
    return int(time.time() * 1000)


def describe(snapshot):
    body = snapshot.get("snapshot", {})
    kind = body.get("type", "?")
    if kind == "NOT_STARTED":
        return "not started"
    left = body.get("time_left_ms", body.get("current_interval_time_left_ms"))
    state = "paused" if body.get("is_paused") else "running"
    if left is None:
        return "%s %s" % (kind.lower(), state)
    return "%s %s, %d:%02d left" % (kind.lower(), state, left // 60000, left // 1000 % 60)


def command_line(args):
    """This tool as the user would call it again on the same cloud."""
    line = [sys.argv[0]]
    if (args.host, args.port) != (DEFAULT_HOST, DEFAULT_PORT):
        line += ["--host", args.host, "--port", str(args.port)]
    if args.dir != DEFAULT_DIR:
        line += ["--dir", args.dir]
    return " ".join(line)


def on_message(args, store, topic, payload):
    link = LINK_REQUEST.match(topic)
    if link:
        device = link.group(1)
        # The device shows four characters
        pin = "%04d" % secrets.randbelow(10000)
        expires = int(time.time()) + PIN_LIFETIME_S
        pins = {p: v for p, v in store.load("pins.json").items() if v["expires_at"] > time.time()}
        pins[pin] = {"device": device, "expires_at": expires}
        store.save("pins.json", pins)
        publish(args, "devices/%s/down/v1/link/otp" % device, json.dumps({"code": pin, "expires_at": expires}))
        print("link request from device %s: PIN %s (the owner confirms it with: %s confirm %s)" %
              (device, pin, command_line(args), pin), flush=True)
        return
    snap = SNAPSHOT.match(topic)
    if snap:
        try:
            snapshot = json.loads(payload)
        except json.JSONDecodeError:
            print("session %s sent a timer that is not JSON" % snap.group(1), flush=True)
            return
        timers = store.load("timers.json")
        timers[snap.group(1)] = snapshot
        store.save("timers.json", timers)
        print("session %s timer: %s" % (snap.group(1), describe(snapshot)), flush=True)


def end_with_parent():
    """Run in the subscriber's child: it ends when serve does, however."""
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def serve(args):
    store = Store(args.dir)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("cloud on %s:%d, keeping its PINs and timers in %s" % (args.host, args.port, args.dir), flush=True)
    # The broker may restart (scripts/local-servers does once the device has
    # made its root): the subscription follows it
    while True:
        sub = subprocess.Popen(["mosquitto_sub", "-V", "mqttv5", "-h", args.host, "-p", str(args.port), "-q", "1",
                                "-F", "%t\t%p", "-t", "devices/+/up/v1/link/request",
                                "-t", "sessions/+/up/v1/vexa/snapshot"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace",
                               preexec_fn=end_with_parent)
        try:
            for line in sub.stdout:
                topic, _, payload = line.rstrip("\n").partition("\t")
                try:
                    on_message(args, store, topic, payload)
                except CloudError as e:
                    print("cloud: %s" % e, file=sys.stderr, flush=True)
        finally:
            sub.kill()
            sub.wait()
        time.sleep(1)


def confirm(args):
    store = Store(args.dir)
    pins = store.load("pins.json")
    entry = pins.get(args.pin)
    if entry is None or entry["expires_at"] <= time.time():
        raise CloudError("no device waits for PIN %s (a PIN lasts %d minutes; ask the device for a new one)" %
                         (args.pin, PIN_LIFETIME_S // 60))
    session = "local-" + secrets.token_hex(6)
    # The session's token is the device's broker password from now on
    publish(args, "devices/%s/down/v1/link/token" % entry["device"],
            json.dumps({"session_id": session, "token": secrets.token_urlsafe(24), "email": args.email,
                        "user_id": "local-owner"}))
    del pins[args.pin]
    store.save("pins.json", pins)
    sessions = store.load("sessions.json")
    sessions[session] = entry["device"]
    store.save("sessions.json", sessions)
    print("device %s linked to %s: session %s" % (entry["device"], args.email, session))


def latest_session(store, wanted):
    sessions = store.load("sessions.json")
    timers = store.load("timers.json")
    if wanted:
        if wanted not in sessions and wanted not in timers:
            raise CloudError("no session %s" % wanted)
        return wanted
    known = list(sessions) + [s for s in timers if s not in sessions]
    if not known:
        raise CloudError("no linked device yet: confirm a PIN first")
    return known[-1]


def timer(args):
    store = Store(args.dir)
    session = latest_session(store, args.session)
    stamp = now_ms()
    if args.action == "start":
        if not 0 < args.minutes <= 24 * 60:
            raise CloudError("a timer lasts from 1 minute to a day")
        body = {"type": "SIMPLE", "card_id": CLOUD_CARD, "is_paused": False,
                "time_left_ms": int(args.minutes * 60000)}
    elif args.action == "stop":
        body = {"type": "NOT_STARTED"}
    else:
        last = store.load("timers.json").get(session)
        if not last or last.get("snapshot", {}).get("type") in (None, "NOT_STARTED"):
            raise CloudError("session %s has no timer to %s (start one, on the device or here)" %
                             (session, args.action))
        body = dict(last["snapshot"])
        key = "time_left_ms" if body["type"] == "SIMPLE" else "current_interval_time_left_ms"
        if args.action == "pause" and not body.get("is_paused") and key in body:
            # The time left was the device's at its snapshot; it has run since
            left = body[key] - (stamp - last.get("snapshot_timestamp_ms", stamp))
            if left <= 0:
                raise CloudError("the period has ended since the device's last timer; wait for its next")
            body[key] = left
        body["is_paused"] = args.action == "pause"
    snapshot = {"snapshot": body, "snapshot_timestamp_ms": stamp}
    publish(args, "sessions/%s/down/v1/vexa/snapshot" % session, json.dumps(snapshot))
    # The cloud's own latest until the device sends a newer one
    timers = store.load("timers.json")
    timers[session] = snapshot
    store.save("timers.json", timers)
    print("session %s: %s" % (session, describe(snapshot)))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default=DEFAULT_HOST, help="the broker's plain listener (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="its port (default 1883)")
    parser.add_argument("--dir", default=DEFAULT_DIR, help="where the cloud keeps its PINs and timers")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("serve", help="answer link requests with a PIN and follow the timers")
    c = commands.add_parser("confirm", help="confirm a PIN: the device that asked for it is linked")
    c.add_argument("pin")
    c.add_argument("--email", default="owner@example.test", help="the linked account's address")
    t = commands.add_parser("timer", help="set a linked device's timer")
    t.add_argument("action", choices=["start", "pause", "resume", "stop"])
    t.add_argument("minutes", nargs="?", type=float, default=25, help="start: its length (default 25)")
    t.add_argument("--session", help="the session (default: the last linked)")
    args = parser.parse_args(argv)
    try:
        {"serve": serve, "confirm": confirm, "timer": timer}[args.command](args)
    except CloudError as e:
        print("ovrelta_cloud: %s" % e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
