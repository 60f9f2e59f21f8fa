"""A device started with a control socket, and one line's exchange on it
(the co-processor's and the board's test commands)."""
import os
import socket
import tempfile

import device


def control(path, line):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(5)
        s.connect(path)
        s.sendall(line.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            piece = s.recv(4096)
            if not piece:
                break
            reply += piece
        return reply.decode().strip()


class ControlledDevice(device.Device):
    def __init__(self, **kw):
        self.control_dir = tempfile.mkdtemp(prefix="ovrelta_control_")
        self.control = os.path.join(self.control_dir, "control")
        self.extra_args = ["--control=unix:" + self.control]
        super().__init__(**kw)

    def command(self, line):
        return control(self.control, line)

    def stop(self):
        super().stop()
        try:
            os.unlink(self.control)
        except FileNotFoundError:
            pass
        os.rmdir(self.control_dir)
