#!/usr/bin/env python3
"""The stack a Windows program reserves for its main thread, read from its
PE header: the program keeps the executable default of 1 MiB there and
builds what needs more on a thread of its own.

Usage: stack_reserve.py PROGRAM.exe BYTES"""

import struct
import sys


def stack_reserve(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("%s is not a PE file" % path)
    optional = pe + 4 + 20
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic != 0x20B:
        raise ValueError("%s is not a PE32+ (x86-64) program" % path)
    return struct.unpack_from("<Q", data, optional + 72)[0]


def main():
    path, expected = sys.argv[1], int(sys.argv[2])
    found = stack_reserve(path)
    if found != expected:
        print("%s reserves %d bytes for its main thread's stack, expected %d" % (path, found, expected))
        return 1
    print("%s reserves %d bytes for its main thread's stack" % (path, found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
