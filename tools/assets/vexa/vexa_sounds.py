#!/usr/bin/env python3
"""Synthesises the device's sounds as ".snd" files: raw mono signed
16-bit little-endian PCM at 44100 Hz, what the audio service plays. The
timer app's, the volume feedback of the sound settings and the HTTP API,
and the test apps' test sound.

    vexa_sounds.py NAME OUTPUT.snd

Each sound is a few sine notes with a short attack and an exponential
decay, so nothing clicks at its ends."""

import math
import os
import struct
import sys

RATE = 44100


def note(frequency, ms, level=0.5, decay_ms=None):
    count = RATE * ms // 1000
    decay = (decay_ms or ms) / 1000 / 4
    attack = RATE * 3 // 1000
    out = []
    for i in range(count):
        t = i / RATE
        envelope = min(1.0, i / attack) * math.exp(-t / decay) * min(1.0, (count - i) / attack)
        out.append(level * envelope * math.sin(2 * math.pi * frequency * t))
    return out


def silence(ms):
    return [0.0] * (RATE * ms // 1000)


SOUNDS = {
    # A short high tick at 3, 2 and 1 s left.
    "countdown_tick": lambda: note(1318.5, 70, 0.45),
    # The end of an interval: a longer, lower two-tone chime.
    "countdown_finish": lambda: note(880.0, 180, 0.55) + note(1318.5, 420, 0.55),
    # A whole run done: a rising major arpeggio.
    "session_completed": lambda: (note(523.25, 140) + silence(20) + note(659.25, 140) + silence(20)
                                  + note(783.99, 140) + silence(20) + note(1046.5, 520)),
    # A volume step: one soft blip, short enough to follow a turning knob.
    "volume_change": lambda: note(987.77, 60, 0.5),
    # The test apps' sound: a plain tone a listener can judge, then its fifth.
    "test": lambda: note(440.0, 500, 0.5, 2000) + note(659.25, 500, 0.5, 2000),
}


def main(argv):
    if len(argv) != 3 or argv[1] not in SOUNDS:
        sys.exit("usage: vexa_sounds.py {%s} OUTPUT.snd" % ",".join(sorted(SOUNDS)))
    samples = SOUNDS[argv[1]]()
    data = b"".join(struct.pack("<h", max(-32767, min(32767, round(s * 32767)))) for s in samples)
    with open(argv[2] + ".tmp", "wb") as out:
        out.write(data)
    os.replace(argv[2] + ".tmp", argv[2])


if __name__ == "__main__":
    main(sys.argv)
