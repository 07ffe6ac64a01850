#!/usr/bin/env python3
"""Writes the sample skills' short sounds (8-bit mono WAV, 11025 Hz) into a folder.

cast.wav: a rising chirp; fly.wav: a low hum that loops cleanly; hit.wav: a falling burst.
"""
import math
import random
import struct
import sys
import wave

RATE = 11025


def write(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(1)
        out.setframerate(RATE)
        out.writeframes(bytes(max(0, min(255, int(128 + 100 * s))) for s in samples))


def chirp(seconds, start, end):
    count = int(seconds * RATE)
    phase = 0.0
    for i in range(count):
        t = i / count
        phase += 2 * math.pi * (start + (end - start) * t) / RATE
        yield math.sin(phase) * (1 - t)


def hum(seconds, frequency):
    # A whole number of periods, so that a looping play has no click at the seam.
    periods = round(seconds * frequency)
    count = round(periods * RATE / frequency)
    for i in range(count):
        yield 0.6 * math.sin(2 * math.pi * periods * i / count)


def burst(seconds):
    noise = random.Random(7)
    count = int(seconds * RATE)
    for i in range(count):
        yield (noise.random() * 2 - 1) * math.exp(-6 * i / count)


def main(folder):
    write(folder + "/cast.wav", chirp(0.25, 300, 900))
    write(folder + "/fly.wav", hum(0.2, 110))
    write(folder + "/hit.wav", burst(0.3))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
