#!/usr/bin/env python3
"""Writes the bad client streams kept in this folder (run it from here).

Each file is everything one client sends after connecting. Files named
after_hello_* start with a good hello and a waiting acquire of the lock
"held-by-bad-client", so a test can see that the daemon frees that lock when it
drops the client for what follows.
"""
import struct

LOCK_TARGET = bytes.fromhex("7a3b1e5dc2940b4f8a61c37e0d2b9f15")
VORNET_TARGET = bytes.fromhex("6efc28e6a7a6c748adbaf241d1128fb8")
DAEMON_TARGET = bytes(16)


def frame(target, payload, length=None):
    total = 20 + len(payload) if length is None else length
    return struct.pack("<I", total) + target + payload


def hello(version=2):
    return frame(DAEMON_TARGET, bytes([1, 0, 0, 0]) + struct.pack("<IIIQ", 0, version, 4242, 4243))


HOLD = frame(LOCK_TARGET, bytes([1, 1, 0, 0]) + b"held-by-bad-client")

CASES = {
    "first_frame_not_hello.bin": frame(VORNET_TARGET, b"ping\0"),
    "hello_wrong_version.bin": hello(version=0xFFFF),
    "hello_cut_short.bin": frame(DAEMON_TARGET, bytes([1, 0, 0, 0, 0, 0])),
    "after_hello_length_below_header.bin": hello() + HOLD + struct.pack("<I", 19) + bytes(15),
    "after_hello_length_zero.bin": hello() + HOLD + struct.pack("<I", 0),
    "after_hello_oversized.bin": hello() + HOLD + struct.pack("<I", (16 << 20) + 1) + bytes(64),
    "after_hello_cut_mid_frame.bin": hello() + HOLD + struct.pack("<I", 100) + VORNET_TARGET + bytes(20),
    "after_hello_unknown_control.bin": hello() + HOLD + frame(DAEMON_TARGET, bytes([0x7F, 0, 0, 0])),
}

for name, data in CASES.items():
    with open(name, "wb") as f:
        f.write(data)
