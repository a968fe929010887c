#!/usr/bin/env python3
"""Reference renderer for the client's alert synthesiser, written apart from the C++ code so the
golden-sample test compares two implementations of the same rules.

Usage: synth_ref.py SOUND GAIN  -> raw little-endian float32 samples on stdout.
SOUND is a preset name or "tone:N" for alert tone N (1..5); GAIN is the gain given to the renderer.
"""
import math
import struct
import sys

RATE = 48000
TWO_PI = 6.283185307179586
PI = 3.141592653589793


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


SINE, SQUARE, TRIANGLE, SAW, NOISE = range(5)
FIELDS = ('wave', 'hz', 'to', 'start', 'length', 'attack', 'decay', 'sustain', 'release', 'level', 'duty',
          'cutoff', 'cutoff_to', 'vibrato', 'vibrato_cents', 'seed')


def note(*values):
    values = list(values) + [0] * (len(FIELDS) - len(values))
    d = dict(zip(FIELDS, values))
    for k in FIELDS:
        if k not in ('wave', 'seed'):
            d[k] = f32(float(d[k]))
    return d


PRESETS = {
    'bell': [note(SINE, 880, 0, 0, 1800, 2, 1800, 0, 20, 0.55), note(SINE, 1760, 0, 0, 1200, 2, 1000, 0, 20, 0.25),
             note(SINE, 2429, 0, 0, 900, 2, 700, 0, 20, 0.18), note(SINE, 4752, 0, 0, 500, 1, 350, 0, 20, 0.08)],
    'chime': [note(SINE, 1047, 0, 0, 900, 2, 900, 0, 20, 0.45), note(SINE, 2094, 0, 0, 500, 2, 400, 0, 20, 0.12),
              note(SINE, 1568, 0, 160, 1100, 2, 1100, 0, 20, 0.45),
              note(SINE, 3136, 0, 160, 600, 2, 500, 0, 20, 0.12)],
    'explosion': [note(NOISE, 0, 0, 0, 1400, 3, 1300, 0, 60, 0.9, 0, 4000, 120, 0, 0, 7),
                  note(SINE, 90, 35, 0, 700, 2, 650, 0, 40, 0.8)],
    'thud': [note(SINE, 120, 45, 0, 260, 1, 240, 0, 20, 0.9),
             note(NOISE, 0, 0, 0, 80, 1, 70, 0, 0, 0.3, 0, 900, 0, 0, 0, 3)],
    'shot': [note(NOISE, 0, 0, 0, 350, 1, 300, 0, 30, 0.8, 0, 6000, 500, 0, 0, 11),
             note(SINE, 160, 70, 0, 220, 1, 200, 0, 20, 0.6)],
    'whistle': [note(SINE, 2200, 700, 0, 1200, 40, 0, 0, 60, 0.25, 0, 0, 0, 6, 15)],
    'click': [note(SQUARE, 1800, 0, 0, 12, 1, 0, 0, 6, 0.4)],
    'blip': [note(SQUARE, 988, 0, 0, 70, 2, 0, 0, 15, 0.35)],
    'coin': [note(SQUARE, 988, 0, 0, 70, 1, 0, 0, 5, 0.3), note(SQUARE, 1319, 0, 70, 260, 1, 250, 0, 20, 0.3)],
    'laser': [note(SQUARE, 1600, 200, 0, 300, 2, 0, 0, 40, 0.3, 0.3)],
    'rise': [note(TRIANGLE, 300, 1200, 0, 400, 10, 0, 0, 60, 0.4)],
    'fall': [note(TRIANGLE, 1200, 300, 0, 400, 10, 0, 0, 60, 0.4)],
    'wind': [note(NOISE, 0, 0, 0, 3000, 600, 0, 0, 900, 0.35, 0, 700, 300, 0, 0, 5)],
}

TONES = {
    1: [note(SINE, 1400 if i % 2 == 0 else 950, 0, 220 * i, 220, 6, 0, 0, 6, 1) for i in range(8)],
    2: [note(SINE, 660, 0, 0, 600, 40, 0, 0, 40, 1)],
    3: [note(SINE, 880, 0, 0, 110, 8, 0, 0, 8, 1)],
    4: [note(SINE, 1320, 0, 0, 160, 8, 0, 0, 8, 1)],
    5: [note(SINE, 520, 0, 0, 170, 8, 0, 0, 8, 1), note(SINE, 390, 0, 210, 220, 10, 0, 0, 10, 1)],
}


def frames(ms):
    return int(ms * RATE / 1000.0) if ms > 0 else 0


def render(notes, gain):
    n = max(frames(nt['start']) + frames(nt['length']) for nt in notes)
    out = [0.0] * n
    for nt in notes[:32]:
        s0, L = frames(nt['start']), frames(nt['length'])
        sweep = nt['to'] > 0 and nt['to'] != nt['hz']
        vib = nt['vibrato'] > 0 and nt['vibrato_cents'] > 0
        exact = not sweep and not vib
        x = nt['seed'] or 2654435769
        duty = nt['duty'] if nt['duty'] > 0 else 0.5
        ratio = f32(nt['to'] / nt['hz']) if sweep else 1.0
        cratio = f32(nt['cutoff_to'] / nt['cutoff']) if nt['cutoff'] > 0 and nt['cutoff_to'] > 0 else 1.0
        A, R = frames(nt['attack']), frames(nt['release'])
        if A + R > L:
            A = int(L / (A + R) * A)
            R = L - A
        D = frames(nt['decay'])
        phi = 0.0
        y = 0.0
        for j in range(min(L, n - s0)):
            t = j / L
            f = nt['hz'] * math.pow(ratio, t) if sweep else nt['hz']
            if vib:
                f = f * math.pow(2.0, (nt['vibrato_cents'] / 1200.0) * math.sin(TWO_PI * nt['vibrato'] * j / RATE))
            p = phi / TWO_PI - math.floor(phi / TWO_PI)
            w = nt['wave']
            if w == SINE:
                v = math.sin(TWO_PI * nt['hz'] / RATE * j) if exact else math.sin(phi)
            elif w == SQUARE:
                v = 1.0 if p < duty else -1.0
            elif w == TRIANGLE:
                v = 4 * p - 1 if p < 0.5 else 3 - 4 * p
            elif w == SAW:
                v = 2 * p - 1
            else:
                x ^= (x << 13) & 0xFFFFFFFF
                x ^= x >> 17
                x ^= (x << 5) & 0xFFFFFFFF
                v = x * 2.0 ** -31 - 1
            phi = phi + f * TWO_PI / RATE
            if phi > 6283185.307179586:
                phi = math.fmod(phi, TWO_PI)
            if nt['cutoff'] > 0:
                fc = nt['cutoff'] * math.pow(cratio, t) if nt['cutoff_to'] > 0 else nt['cutoff']
                a = math.exp(-TWO_PI * fc / RATE)
                y = y + (1 - a) * (v - y)
                v = y
            if j < A:
                e = 0.5 - 0.5 * math.cos(PI * j / A)
            elif nt['decay'] > 0:
                e = (1 - nt['sustain']) * math.exp(-5.0 * (j - A) / D) + nt['sustain'] if D > 0 else nt['sustain']
            else:
                e = 1.0
            if R > 0 and j >= L - R:
                e = e * (0.5 - 0.5 * math.cos(PI * (L - 1 - j) / R))
            out[s0 + j] = f32(out[s0 + j] + f32(v * e * nt['level'] * gain))
    return [min(1.0, max(-1.0, s)) for s in out]


def main():
    name, gain = sys.argv[1], f32(float(sys.argv[2]))
    notes = TONES[int(name[5:])] if name.startswith('tone:') else PRESETS[name]
    samples = render(notes, gain)
    sys.stdout.buffer.write(struct.pack('<%df' % len(samples), *samples))


if __name__ == '__main__':
    main()
