#!/usr/bin/env python3
"""Writes the CDC thread replay fixtures and what each user's rings must receive.

Each NAME.bin is a replay input (see tests/devices/usb/UsbThreadReplay.h); NAME.expected,
when present, lists every user's receive and tools ring as the replay test prints them.
Run it from anywhere; it writes next to itself.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def le(value, n):
    return value.to_bytes(n, "little")


def report(rtype, code, slot, ptr, values=b"", counter=0):
    info = (ptr & 0x7FFFF) | ((slot - 1) << 20)
    return b"PHM2" + bytes([rtype, len(values) // 8]) + le(code, 2) + le(counter, 4) + le(info, 4) + values


class Stream:
    def __init__(self):
        self.ptr = 0x100

    def next(self, rtype, code, slot, values=b""):
        r = report(rtype, code, slot, self.ptr, values)
        self.ptr = (self.ptr + 2 * (len(values) // 8 + 2)) & 0x7FFFF
        return r

    def measurement(self, slot, seed=0x11):
        return self.next(0x03, 0, slot, bytes([seed]) * 16)

    def buffer_cleared(self, slot):
        return self.next(0x73, 0xFF, slot)

    def version(self, slot):
        text = b"V1"
        values = bytes([len(text)]) + text
        values += b"\0" * (-len(values) % 8)
        return self.next(0x70, 0x7001, slot, values)


def text_report(code, text):
    values = bytes([len(text)]) + text
    values += b"\0" * (-len(values) % 8)
    return b"PHM2" + bytes([0x70, len(values) // 8]) + le(code, 2) + le(0, 4) + le(0, 4) + values


DATA_LOST = text_report(0x7F21, b"7F21: Read error on USB. Data lost!")


def cdc_block(payload, slot=1, size=64, offset=0, flags=0, write_ptr=0x40, read_ptr=0x20):
    write = ((slot - 1) << 17) | write_ptr
    head = struct.pack(">8I", 0xBFBFBFBF, size, len(payload), offset, flags, write, read_ptr, 0)
    body = bytearray(size)
    body[offset:offset + len(payload)] = payload
    return head + bytes(body)


def replay(mode, chunks):
    out = bytes([mode])
    for c in chunks:
        while len(c) > 255:
            out += bytes([255]) + c[:255]
            c = c[255:]
        out += bytes([len(c)]) + c
    return out


def expected(rings):
    lines = []
    for n, (receive, tools) in enumerate(rings, 1):
        lines.append("receive %d: %s" % (n, receive.hex().upper()))
        lines.append("tools %d: %s" % (n, tools.hex().upper()))
    return "\n".join(lines) + "\n"


def write(name, data, rings=None):
    with open(os.path.join(HERE, name + ".bin"), "wb") as f:
        f.write(data)
    if rings is not None:
        with open(os.path.join(HERE, name + ".expected"), "w") as f:
            f.write(expected(rings))


def noise(rng, n):
    return bytes(b for b in (rng.randrange(256) for _ in range(n * 2)) if b != ord("P"))[:n]


def main():
    rng = random.Random(17)

    # Stray bytes between good reports: each good report arrives, the loss is reported once.
    strays = {
        "esp-noise-13-bytes": noise(rng, 13),
        "esp-noise-ending-in-a-magic-start": noise(rng, 10) + b"PHM",
        "esp-cut-report": report(0x03, 0, 1, 0x7000, b"\x33" * 16)[:21],
        "esp-report-of-another-layout": b"PHM1" + noise(rng, 25),
    }
    for name, stray in strays.items():
        s = Stream()
        login = s.buffer_cleared(1) + s.version(1)
        version = login[16:]
        before = s.measurement(1)
        after = b"".join(s.measurement(1, 0x20 + i) for i in range(3))
        write(name, replay(0x01, [login, before + stray + after]), [(version + before + DATA_LOST + after, b"")])

    # The same stream over reads that cut it anywhere.
    s = Stream()
    login = s.buffer_cleared(1) + s.version(1)
    first, second, third = s.measurement(1), s.measurement(1, 0x21), s.measurement(1, 0x22)
    stream = first + noise(rng, 13) + second + third
    cuts = [stream[i:i + 7] for i in range(0, len(stream), 7)]
    write("esp-noise-over-short-reads", replay(0x01, [login] + cuts),
          [(login[16:] + first + DATA_LOST + second + third, b"")])

    # Reports without payload: nothing is written and no ring is emptied.
    s = Stream()
    login = s.buffer_cleared(1) + s.version(1)
    first = s.measurement(1)
    tools = s.next(0x76, 0, 1, b"\x42" * 8)
    empty = s.next(0x76, 0, 1) + s.next(0x71, 0, 1) + s.next(0xFF, 0, 1)
    last = s.measurement(1, 0x23)
    write("esp-empty-payloads", replay(0x01, [login, first + tools + empty + last]),
          [(login[16:] + first + last, b"\x42" * 8)])

    # Two users: each slot's reports reach their own user.
    s = Stream()
    chunks = [s.buffer_cleared(1) + s.version(1), s.buffer_cleared(2) + s.version(2)]
    one, two = s.measurement(1), s.measurement(2, 0x44)
    chunks.append(one + two)
    write("esp-two-users", replay(0x03, chunks), [(chunks[0][16:] + one, b""), (chunks[1][16:] + two, b"")])

    # ColdFire blocks: the payload of each block reaches its slot's user.
    payloads = [bytes(range(20)), b"abcdef" * 10, bytes(range(100, 160))]
    blocks = [cdc_block(b"")] + [cdc_block(p, size=64 if len(p) <= 64 else 128) for p in payloads]
    write("cdc-blocks", replay(0x00, blocks), [(b"".join(payloads), b"")])

    # A damaged header between blocks; a block announcing more than a block holds.
    big = bytearray(cdc_block(b"x" * 10))
    big[4:8] = struct.pack(">I", 0x7FFFFFFF)
    write("cdc-damaged-headers", replay(0x00, [cdc_block(b""), b"\xBF" * 64, bytes(big), cdc_block(b"tail")]), None)


if __name__ == "__main__":
    main()
