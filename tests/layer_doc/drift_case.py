#!/usr/bin/env python3
"""The layer document check on drifted copies of the document: a target
missing from the diagram and a wrong count of service threads must each
fail with its own message; the copy as it stands must pass."""
import re
import subprocess
import sys
from pathlib import Path

layers, doc, scratch = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
scratch.mkdir(parents=True, exist_ok=True)
text = doc.read_text()


def check(name, content):
    path = scratch / name
    path.write_text(content)
    return subprocess.run([sys.executable, str(layers), "--check", str(path)], capture_output=True, text=True)


failures = []
same = check("same.md", text)
if same.returncode != 0:
    failures.append(f"the document as it stands failed:\n{same.stdout}{same.stderr}")
# A target dropped from the generated copy itself, not from the prose around it.
block = text.index("```", text.index("The table itself, as `scripts/layers` prints it:"))
dropped = check("dropped.md", text[:block] + text[block:].replace(" rova_hal_api", "", 1))
if dropped.returncode != 1 or "layer diagram differs" not in dropped.stdout:
    failures.append(f"a target missing from the diagram passed:\n{dropped.stdout}{dropped.stderr}")
recount = check("recount.md", re.sub(r"\d+ service threads", "3 service threads", text, count=1))
if recount.returncode != 1 or "says 3 service threads" not in recount.stdout:
    failures.append(f"a wrong count of service threads passed:\n{recount.stdout}{recount.stderr}")
if failures:
    sys.exit("\n".join(failures))
