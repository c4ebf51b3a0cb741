#!/usr/bin/env python3
"""The bulk registry: a .reg file (regedit's format, UTF-8) of KEYS keys
HKEY_CURRENT_USER\\Software\\Bulk\\K000, K001, ... with VALUES values each,
"V0000"="some value text K000 V0000", ..., the size of a real user's hive at 200 keys of 1,000.
usage: bulkRegistry.py KEYS [VALUES] > FILE
"""
import sys


def write(out, keys, values):
    out.write("Windows Registry Editor Version 5.00\r\n\r\n")
    for k in range(keys):
        key = "K%03d" % k
        lines = ['"V%04d"="some value text %s V%04d"\r\n' % (v, key, v) for v in range(values)]
        out.write("[HKEY_CURRENT_USER\\Software\\Bulk\\%s]\r\n%s\r\n" % (key, "".join(lines)))


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    write(sys.stdout, int(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) == 3 else 1000)
    return 0


if __name__ == "__main__":
    sys.exit(main())
