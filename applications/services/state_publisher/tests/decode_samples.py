"""Decodes the lines "NAME HEX" of a file with python3-protobuf, from the
device's .proto files, and prints "NAME TEXT" (the update of each State in
protobuf's text form, on one line)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tools",
                                "state_client"))
from google.protobuf import text_format  # noqa: E402
from ovrelta_state import load_messages  # noqa: E402

messages = load_messages()
with open(sys.argv[1]) as f:
    for line in f:
        name, hexed = line.split()
        state = messages.State()
        state.ParseFromString(bytes.fromhex(hexed))
        parts = [text_format.MessageToString(u, as_one_line=True) for u in state.updates]
        if state.HasField("error"):
            error = text_format.MessageToString(state.error, as_one_line=True)
            parts.append("error { %s }" % error if error else "error { }")
        print(name, " | ".join(parts) if parts else "-")
