#!/usr/bin/env python3
"""lnkinfo's output read the same from both liblnk versions: bookworm's (20181227, a real
run's output) prints a link's strings as stored, trixie's (2024) doubles every backslash (the
20240423 fixture is that same output as the 2024 version prints it)."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import guest  # noqa: E402


class LnkinfoOutput(unittest.TestCase):
    def test_both_versions_read_the_same_link(self):
        for fixture in ("lnkinfo-20181227.txt", "lnkinfo-20240423.txt"):
            with self.subTest(fixture=fixture):
                with open(os.path.join(HERE, "fixtures", fixture), encoding="utf-8") as f:
                    self.assertEqual(guest.lnkinfo_fields(f.read()), ("\\\\yeltsrv\\Shared Folders", "Shared Folders"))

    def test_only_doubled_values_are_halved(self):
        cases = [  # (printed, meant)
            ("\\\\\\\\yeltsrv\\\\Shared Folders\\\\Docs", "\\\\yeltsrv\\Shared Folders\\Docs"),
            ("\\\\yeltsrv\\Shared Folders\\Docs", "\\\\yeltsrv\\Shared Folders\\Docs"),
            ("C:\\\\Users\\\\Public", "C:\\Users\\Public"),
            ("C:\\Users", "C:\\Users"),
            ("\\\\yeltsrv", "\\\\yeltsrv"),
            ("Shared Folders", "Shared Folders"),
        ]
        for printed, meant in cases:
            with self.subTest(printed=printed):
                self.assertEqual(guest.undouble(printed), meant)


if __name__ == "__main__":
    unittest.main()
