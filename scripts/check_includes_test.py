#!/usr/bin/env python3
"""Tests of check_includes.py over a small tree of its own."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

# app links lib_a publicly and lib_b privately; lib_a links lib_c publicly and
# lib_d privately; lib_b links libgit2 publicly.
GRAPH = """
digraph "zelk" {
    "node0" [ label = "app", shape = egg ];
    "node0" -> "node1"  // app -> lib_a
    "node0" -> "node2" [ style = dotted ] // app -> lib_b
    "node1" -> "node3"  // lib_a -> lib_c
    "node1" -> "node4" [ style = dotted ] // lib_a -> lib_d
    "node2" -> "node5"  // lib_b -> PkgConfig::LIBGIT2
    "node4" -> "node6" [ style = dashed ] // lib_d -> PkgConfig::PCRE2
}
"""


class CheckIncludes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.write("app/CMakeLists.txt", "zelk_library(app SOURCES main.cpp)\n")
        for lib in ("lib_a", "lib_b", "lib_c", "lib_d", "lib_e"):
            self.write(f"{lib}/CMakeLists.txt", f"zelk_library({lib}\n  SOURCES x.cpp)\n")
            self.write(f"{lib}/{lib}.hpp", "#pragma once\n")
        self.write("app/tests/helper.hpp", '#include "lib_e/lib_e.hpp"\n')

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def problems(self, main_text):
        self.write("app/main.cpp", main_text)
        units = [(os.path.join(self.root, "app/main.cpp"), "app", [self.root])]
        checker = check_includes.Checker(self.root, check_includes.read_graph(GRAPH),
                                         check_includes.defined_targets(self.root), {"app": [self.root]})
        return checker.run(units)

    def test_allowed_and_refused_includes(self):
        cases = [
            ('#include "lib_a/lib_a.hpp"', None),              # a direct public link
            ('#include "lib_b/lib_b.hpp"', None),              # a direct private link
            ('#include "lib_c/lib_c.hpp"', None),              # public through lib_a
            ('#include <git2.h>', None),                       # public through lib_b
            ('#include "lib_d/lib_d.hpp"', "lib_d"),           # private to lib_a
            ('#include <pcre2.h>', "PkgConfig::PCRE2"),        # behind lib_a's private link
            ('#include "lib_e/lib_e.hpp"', "lib_e"),           # not linked at all
            ('#include "tests/helper.hpp"', "lib_e"),          # through a test helper
            ('#include <vector>\n#include "nowhere.hpp"', None),  # outside every target
        ]
        for text, owner in cases:
            with self.subTest(text=text):
                found = self.problems(text + "\n")
                if owner is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(f"of {owner}, which app does not depend on", found[0])

    def test_a_library_under_a_tests_directory_owns_its_headers(self):
        self.write("tests/support/CMakeLists.txt", "zelk_library(support SOURCES s.cpp)\n")
        self.write("tests/support/include/support/s.hpp", "#pragma once\n")
        found = self.problems('#include "tests/support/include/support/s.hpp"\n')
        self.assertEqual(len(found), 1, found)
        self.assertIn("of support, which app does not depend on", found[0])

    def test_a_header_is_checked_against_its_own_target(self):
        self.write("lib_c/lib_c.hpp", '#pragma once\n#include "lib_a/lib_a.hpp"\n')
        found = self.problems('#include "lib_c/lib_c.hpp"\n')
        self.assertEqual(found, ["lib_c/lib_c.hpp:2: includes lib_a/lib_a.hpp of lib_a, which lib_c does not depend on"])


class TwoWayGroups(unittest.TestCase):
    """Groups of src/ over a scratch pair: src/alpha and src/beta, one module each, linked both ways."""

    GRAPH = """
digraph "zelk" {
    "node0" -> "node1"  // mod_a -> mod_b
    "node1" -> "node0"  // mod_b -> mod_a
}
"""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.write("src/alpha/mod_a/CMakeLists.txt", "zelk_library(mod_a SOURCES a.cpp)\n")
        self.write("src/alpha/mod_a/a.hpp", "#pragma once\n")
        self.write("src/beta/mod_b/CMakeLists.txt", "zelk_library(mod_b SOURCES b.cpp)\n")
        self.write("src/beta/mod_b/b.hpp", "#pragma once\n")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def problems(self, files):
        units = []
        for rel, text in files.items():
            self.write(rel, text)
            target = "mod_a" if rel.startswith("src/alpha") else "mod_b"
            units.append((os.path.join(self.root, rel), target, [os.path.join(self.root, "src")]))
        checker = check_includes.Checker(self.root, check_includes.read_graph(self.GRAPH),
                                         check_includes.defined_targets(self.root),
                                         {"mod_a": [os.path.join(self.root, "src")],
                                          "mod_b": [os.path.join(self.root, "src")]})
        return checker.run(units)

    def test_a_pair_of_groups_using_each_other_fails_once(self):
        found = self.problems({
            "src/alpha/mod_a/a.cpp": '#include "beta/mod_b/b.hpp"\n',
            "src/beta/mod_b/b.cpp": '#include <vector>\n#include "alpha/mod_a/a.hpp"\n',
        })
        self.assertEqual(found, ["src/alpha and src/beta use each other: src/alpha/mod_a/a.cpp:1 includes a header "
                                 "of src/beta, src/beta/mod_b/b.cpp:2 one of src/alpha"])

    def test_one_way_arrows_and_tests_pass(self):
        cases = [
            ("one way", {"src/alpha/mod_a/a.cpp": '#include "beta/mod_b/b.hpp"\n',
                         "src/beta/mod_b/b.cpp": '#include "beta/mod_b/b.hpp"\n'}),
            ("the way back only in a test", {"src/alpha/mod_a/a.cpp": '#include "beta/mod_b/b.hpp"\n',
                                              "src/beta/mod_b/tests/b_test.cpp": '#include "alpha/mod_a/a.hpp"\n'}),
        ]
        for name, files in cases:
            with self.subTest(name=name):
                self.assertEqual(self.problems(files), [])

    def test_a_header_of_one_group_including_the_other_counts(self):
        self.write("src/beta/mod_b/b.hpp", '#pragma once\n#include "alpha/mod_a/a.hpp"\n')
        found = self.problems({"src/alpha/mod_a/a.cpp": '#include "beta/mod_b/b.hpp"\n'})
        self.assertEqual(len(found), 1, found)
        self.assertIn("src/alpha and src/beta use each other", found[0])


if __name__ == "__main__":
    unittest.main()
