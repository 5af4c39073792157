#!/usr/bin/env python3
"""cmake/check_layers.py on small trees of its own, run as ./run runs it.

    python3 cmake/tests/check_layers_test.py
"""

import contextlib
import importlib.util
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "check_layers.py")

# The script itself, for the many trees checked in this process; the tests of
# its command line run it as ./run does.
_spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layers)

# A tree in the shape of the real one where every layer includes only what
# it may: each file's lines, and whether the compile database lists it.
CLEAN = {
    "common/part.h": ["#include <cstdint>"],
    "common/part.cpp": ['#include "common/part.h"', "#include <cctype>"],
    # Both POSIX and the Windows C runtime have it: shared code may use it.
    "common/regular_file.cpp": ['#include "common/part.h"', "#include <sys/stat.h>", "#include <fcntl.h>"],
    "common/console.h": ["#include <cstddef>"],
    "common/console_posix.cpp": [
        "#include <sys/ioctl.h>",
        "#include <unistd.h>",
        '#include "common/console.h"',
    ],
    "common/console_win32.cpp": ["#include <windows.h>", "#include <io.h>", '#include "common/console.h"'],
    "common/stop_signals_posix.h": ["#include <signal.h>"],
    "common/serial_linux.cpp": ["#include <linux/serial.h>", '#include "common/stop_signals_posix.h"'],
    "common/qtsupport/runner.h": ["#include <QObject>", '#include "common/part.h"'],
    "common/qtsupport/runner.cpp": ['#include "common/qtsupport/runner.h"', "#include <QThread>"],
    "common/testing/run.h": [
        "#include <gtest/gtest.h>",
        "#include <unistd.h>",
        '#include "uartprog/cli/main.h"',
    ],
    "uartprog/core/com_link.h": ["#include <cstddef>", "#include <string>"],
    "uartprog/core/burn.h": ['#include "common/part.h"', '#include "uartprog/core/com_link.h"'],
    "uartprog/core/link_detail.h": ["#include <cstdint>"],
    "uartprog/core/burn.cpp": [
        '#include "uartprog/core/burn.h"',
        '#include "link_detail.h"',
        "#include <ctime>",
        "// #include <termios.h>",
        "/*",
        '#include "uartprog/cli/main.h"',
        "*/",
        'const char* text = R"(',
        "#include <QString>",
        ')";',
    ],
    # Nothing includes it and the database does not list it: never built.
    "uartprog/core/unused.h": ["#include <termios.h>"],
    "uartprog/linux/com_termios.h": ["#include <termios.h>", '#include "uartprog/core/com_link.h"'],
    "uartprog/linux/com_termios.cpp": [
        '#include "uartprog/linux/com_termios.h"',
        "#include <linux/serial.h>",
        "#include <poll.h>",
        "#include <libserialport.h>",
        "#include <fcntl.h>",
        '#include "common/stop_signals_posix.h"',
    ],
    "uartprog/win32/com_win32.h": ['#include "uartprog/core/com_link.h"'],
    "uartprog/win32/com_win32.cpp": [
        '#include "uartprog/win32/com_win32.h"',
        "#include <windows.h>",
        "#include <fcntl.h>",
    ],
    "uartprog/sim/uart_sim.h": ['#include "uartprog/core/com_link.h"'],
    "uartprog/sim/uart_sim.cpp": [
        '#include "uartprog/sim/uart_sim.h"',
        '#include "uartprog/linux/com_termios.h"',
        "#include <termios.h>",
        "#include <sys/eventfd.h>",
    ],
    # The command lines' shared part: a front end's, CLI11 and the base.
    "common/cli/family.h": ["#include <CLI/CLI.hpp>", '#include "common/part.h"'],
    "uartprog/cli/main.h": ['#include "uartprog/core/burn.h"'],
    "uartprog/cli/main.cpp": [
        '#include "uartprog/cli/main.h"',
        '#include "common/cli/family.h"',
        "#include <CLI/CLI.hpp>",
        '#include "uartprog/sim/uart_sim.h"',
        '#include "uartprog/linux/com_termios.h"',
        '#include "hidprog/cli/hints.h"',
        '#include "common/console.h"',
    ],
    "uartprog/gui/main.h": ["#include <QWidget>", '#include "common/qtsupport/runner.h"'],
    "uartprog/gui/main.cpp": [
        '#include "uartprog/gui/main.h"',
        '#include "uartprog/sim/uart_sim.h"',
        '#include "uartprog/core/burn.h"',
        '#include "ui_main.h"',
        '#include "main.moc"',
    ],
    "uartprog/tests/burn_tests.cpp": [
        "#include <gtest/gtest.h>",
        "#include <QTest>",
        "#include <termios.h>",
        '#include "uartprog/gui/main.h"',
        '#include "uartprog/cli/main.h"',
        '#include "common/testing/run.h"',
    ],
    "hidprog/core/session.h": ['#include "common/part.h"'],
    "hidprog/core/session.cpp": ['#include "hidprog/core/session.h"'],
    "hidprog/linux/hidraw.h": ['#include "hidprog/core/session.h"'],
    "hidprog/linux/hidraw.cpp": [
        '#include "hidprog/linux/hidraw.h"',
        "#include <hidapi.h>",
        "#include <libusb.h>",
        "#include <linux/hidraw.h>",
        "#include <sys/ioctl.h>",
    ],
    "hidprog/win32/hub.h": ['#include "hidprog/core/session.h"'],
    "hidprog/win32/hub.cpp": [
        '#include "hidprog/win32/hub.h"',
        "#include <windows.h>",
        "#include <setupapi.h>",
    ],
    "hidprog/sim/machine.h": ['#include "hidprog/core/session.h"', '#include "hidprog/linux/hidraw.h"'],
    "hidprog/sim/machine.cpp": ['#include "hidprog/sim/machine.h"', "#include <umockdev.h>"],
    "hidprog/cli/hints.h": ['#include "hidprog/core/session.h"'],
    "hidprog/cli/hints.cpp": ['#include "hidprog/cli/hints.h"', '#include "hidprog/win32/hub.h"'],
    "hidprog/gui/dialog.h": ["#include <QDialog>"],
    "hidprog/gui/dialog.cpp": ['#include "hidprog/gui/dialog.h"', '#include "hidprog/sim/machine.h"'],
    "hidprog/model/dialog_model.h": ['#include "hidprog/core/session.h"', '#include "common/part.h"'],
    "hidprog/model/dialog_model.cpp": ['#include "hidprog/model/dialog_model.h"', "#include <thread>"],
    "hidprog/win32gui/dialog.cpp": [
        '#include "hidprog/model/dialog_model.h"',
        '#include "hidprog/win32/hub.h"',
        '#include "common/win32gui/runner.h"',
        "#include <windows.h>",
    ],
    "common/win32gui/runner.h": ['#include "common/part.h"', "#include <windows.h>"],
    "crcsum/standard_output.h": [],
    "crcsum/crcsum.cpp": [
        '#include "common/part.h"',
        '#include "crcsum/standard_output.h"',
        "#include <windows.h>",
    ],
    "flashalgo/FlashOS.h": ["#include <stdint.h>"],
    "flashalgo/FlashPrg.c": ['#include "flashalgo/FlashOS.h"'],
    "flashalgo/tests/elf32.h": ["#include <cstdint>"],
    "flashalgo/tools/describe.cpp": ['#include "flashalgo/tests/elf32.h"', "#include <yaml-cpp/yaml.h>"],
    "bench/burn_bench.cpp": ['#include "uartprog/sim/uart_sim.h"', '#include "uartprog/cli/main.h"'],
    "fuzz/reply_fuzz.cpp": ['#include "hidprog/gui/dialog.h"'],
}
NOT_LISTED = {"uartprog/core/unused.h"}
HEADERS = {p for p in CLEAN if p.endswith(".h")}
LISTED = sorted(set(CLEAN) - HEADERS - NOT_LISTED)

# Generated in the build folder; the database lists it, but it is not ours.
GENERATED = {
    "build/moc/mocs_compilation.cpp": ["#include <QObject>", '#include "uartprog/cli/main.h"'],
    "build/moc/ui_main.h": ["#include <QWidget>"],
}


def write(root, path, lines):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))


class Tree:
    """A repository in a temporary folder, its build folder and database."""

    def __init__(self, test, files=None, listed=None):
        self.dir = tempfile.TemporaryDirectory(prefix="check-layers-")
        test.addCleanup(self.dir.cleanup)
        self.root = self.dir.name
        self.files = {k: list(v) for k, v in (CLEAN if files is None else files).items()}
        self.listed = list(LISTED if listed is None else listed)

    def add_line(self, path, line):
        """Adds an include to a file; returns the line's number."""
        self.files.setdefault(path, []).append(line)
        return len(self.files[path])

    def run(self):
        for path, lines in self.files.items():
            write(self.root, path, lines)
        for path, lines in GENERATED.items():
            write(self.root, path, lines)
        entries = [{"directory": os.path.join(self.root, "build"),
                    "command": f"c++ -c {p}", "file": os.path.join(self.root, p)}
                   for p in self.listed + ["build/moc/mocs_compilation.cpp"]]
        with open(os.path.join(self.root, "build", "compile_commands.json"), "w") as f:
            json.dump(entries, f)
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            rc = check_layers.main([os.path.join(self.root, "build"), "--root", self.root])
        return rc, out.getvalue().splitlines(), err.getvalue()


def violations(lines):
    """The violation lines without their reasons, and the summary line."""
    *found, summary = lines
    for line in found:
        assert line.endswith(")") and " (" in line, line
    return [line[: line.index(" (")] for line in found], summary


def header_of(include):
    return include.split("include", 1)[1].strip()


class CleanTree(unittest.TestCase):
    def test_every_layer_including_what_it_may_passes(self):
        rc, out, err = Tree(self).run()
        self.assertEqual((rc, err), (0, ""), out)
        # Every file listed or reached, headers and all, none of the build
        # folder's and not the header nothing includes.
        self.assertEqual(out, [f"layers: {len(CLEAN) - len(NOT_LISTED)} files checked, no violation"])

    def test_the_database_may_be_named_and_may_give_paths_from_its_folder(self):
        tree = Tree(self)
        tree.run()
        with open(os.path.join(tree.root, "build", "compile_commands.json")) as f:
            entries = json.load(f)
        for e in entries:
            e["file"] = os.path.relpath(e["file"], e["directory"])
        with open(os.path.join(tree.root, "build", "compile_commands.json"), "w") as f:
            json.dump(entries, f)
        done = subprocess.run([sys.executable, SCRIPT, os.path.join(tree.root, "build/compile_commands.json"),
                               "--root", tree.root], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn(f"{len(CLEAN) - len(NOT_LISTED)} files checked", done.stdout)


# (file, include added at its end, the file's layer as the message names it)
INCLUDES_THAT_FAIL = [
    # A core: no front end, back end, simulator, toolkit, library or platform.
    ("uartprog/core/burn.cpp", '#include "uartprog/cli/platform.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "common/cli/family.h"', "core"),
    ("common/part.cpp", '#include "common/cli/family.h"', "base"),
    ("uartprog/gui/main.cpp", '#include "common/cli/family.h"', "window"),
    ("uartprog/core/burn.cpp", '#include "uartprog/gui/main.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "crcsum/standard_output.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "hidprog/cli/hints.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "uartprog/linux/com_termios.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "uartprog/win32/com_win32.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "uartprog/sim/uart_sim.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "common/qtsupport/runner.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "hidprog/core/session.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "common/stop_signals_posix.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "common/testing/run.h"', "core"),
    ("uartprog/core/burn.cpp", '#include "uartprog/tests/sim_fixture.h"', "core"),
    ("uartprog/core/burn.cpp", "#include <gtest/gtest.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <QString>", "core"),
    ("uartprog/core/burn.cpp", "#include <QtCore/QObject>", "core"),
    ("uartprog/core/burn.cpp", '#include "ui_main.h"', "core"),
    ("uartprog/core/burn.cpp", "#include <hidapi/hidapi.h>", "core"),
    ("uartprog/core/burn.cpp", '#include "hidapi.h"', "core"),
    ("uartprog/core/burn.cpp", "#include <libusb-1.0/libusb.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <libserialport.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <unicorn/unicorn.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <umockdev.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <CLI/CLI.hpp>", "core"),
    ("uartprog/core/burn.cpp", "#include <yaml-cpp/yaml.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <windows.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <Windows.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <setupapi.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <io.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <termios.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <sys/ioctl.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <linux/serial.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <unistd.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <fcntl.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <sys/stat.h>", "core"),
    ("uartprog/core/burn.cpp", "#include <poll.h>", "core"),
    ("hidprog/core/session.h", "#include <sys/prctl.h>", "core"),
    ("hidprog/core/session.h", '#include "uartprog/cli/main.h"', "core"),
    # Base: beneath everything, shared by the platforms unless named for one.
    ("common/part.cpp", '#include "uartprog/cli/main.h"', "base"),
    ("common/part.cpp", '#include "hidprog/gui/dialog.h"', "base"),
    ("common/part.cpp", '#include "hidprog/linux/hidraw.h"', "base"),
    ("common/part.cpp", '#include "uartprog/sim/uart_sim.h"', "base"),
    ("common/part.cpp", '#include "uartprog/core/burn.h"', "base"),
    ("common/part.cpp", '#include "common/qtsupport/runner.h"', "base"),
    ("common/part.cpp", '#include "common/testing/run.h"', "base"),
    ("common/part.cpp", '#include "flashalgo/FlashOS.h"', "base"),
    ("common/part.cpp", "#include <QString>", "base"),
    ("common/part.cpp", "#include <libusb.h>", "base"),
    ("common/part.cpp", "#include <CLI/CLI.hpp>", "base"),
    ("common/part.cpp", "#include <windows.h>", "base"),
    ("common/part.cpp", "#include <termios.h>", "base"),
    ("common/part.cpp", "#include <linux/serial.h>", "base"),
    ("common/part.cpp", "#include <sys/ioctl.h>", "base"),
    ("common/part.cpp", "#include <unistd.h>", "base"),
    ("common/part.cpp", '#include "common/stop_signals_posix.h"', "base"),
    ("common/part.h", "#include <poll.h>", "base"),
    # A platform's base file: its own platform's headers only.
    ("common/console_posix.cpp", "#include <windows.h>", "base"),
    ("common/console_posix.cpp", "#include <io.h>", "base"),
    ("common/console_posix.cpp", "#include <linux/serial.h>", "base"),
    ("common/console_posix.cpp", "#include <libserialport.h>", "base"),
    ("common/console_win32.cpp", "#include <termios.h>", "base"),
    ("common/console_win32.cpp", "#include <unistd.h>", "base"),
    ("common/console_win32.cpp", '#include "common/stop_signals_posix.h"', "base"),
    # A back end: beneath the front ends, beside the other platform's.
    ("hidprog/linux/hidraw.cpp", '#include "hidprog/cli/hints.h"', "linux back end"),
    ("hidprog/linux/hidraw.cpp", '#include "hidprog/gui/dialog.h"', "linux back end"),
    ("hidprog/linux/hidraw.cpp", '#include "uartprog/cli/main.h"', "linux back end"),
    ("hidprog/linux/hidraw.cpp", '#include "hidprog/sim/machine.h"', "linux back end"),
    ("hidprog/linux/hidraw.cpp", '#include "hidprog/win32/hub.h"', "linux back end"),
    ("hidprog/linux/hidraw.cpp", '#include "uartprog/linux/com_termios.h"', "linux back end"),
    ("hidprog/linux/hidraw.cpp", '#include "common/qtsupport/runner.h"', "linux back end"),
    ("hidprog/linux/hidraw.cpp", "#include <QString>", "linux back end"),
    ("hidprog/linux/hidraw.cpp", "#include <windows.h>", "linux back end"),
    ("hidprog/linux/hidraw.cpp", '#include "common/testing/run.h"', "linux back end"),
    ("uartprog/win32/com_win32.cpp", "#include <termios.h>", "win32 back end"),
    ("uartprog/win32/com_win32.cpp", "#include <linux/serial.h>", "win32 back end"),
    ("uartprog/win32/com_win32.cpp", '#include "uartprog/linux/com_termios.h"', "win32 back end"),
    ("uartprog/win32/com_win32.cpp", '#include "common/stop_signals_posix.h"', "win32 back end"),
    ("uartprog/win32/com_win32.h", '#include "uartprog/sim/uart_sim.h"', "win32 back end"),
    # A simulator: no front end, no toolkit.
    ("uartprog/sim/uart_sim.cpp", '#include "uartprog/gui/main.h"', "simulator"),
    ("uartprog/sim/uart_sim.cpp", '#include "uartprog/cli/main.h"', "simulator"),
    ("uartprog/sim/uart_sim.cpp", '#include "hidprog/gui/dialog.h"', "simulator"),
    ("uartprog/sim/uart_sim.cpp", '#include "crcsum/standard_output.h"', "simulator"),
    ("uartprog/sim/uart_sim.cpp", '#include "common/qtsupport/runner.h"', "simulator"),
    ("uartprog/sim/uart_sim.cpp", "#include <QWidget>", "simulator"),
    ("uartprog/sim/uart_sim.cpp", '#include "hidprog/core/session.h"', "simulator"),
    ("hidprog/sim/machine.h", '#include "hidprog/cli/hints.h"', "simulator"),
    # The front ends: a command line is no window, nor the other way round.
    ("uartprog/cli/main.cpp", '#include "uartprog/gui/main.h"', "command line"),
    ("uartprog/cli/main.cpp", '#include "hidprog/gui/dialog.h"', "command line"),
    ("uartprog/cli/main.cpp", "#include <gtest/gtest.h>", "command line"),
    ("crcsum/crcsum.cpp", '#include "uartprog/gui/main.h"', "command line"),
    ("uartprog/gui/main.cpp", '#include "uartprog/cli/main.h"', "window"),
    ("hidprog/gui/dialog.cpp", '#include "hidprog/cli/hints.h"', "window"),
    ("hidprog/gui/dialog.cpp", '#include "crcsum/standard_output.h"', "window"),
    ("hidprog/gui/dialog.cpp", '#include "common/testing/run.h"', "window"),
    # The toolkit serves every window, so it knows no program.
    ("common/qtsupport/runner.cpp", '#include "uartprog/core/burn.h"', "toolkit"),
    ("common/qtsupport/runner.h", '#include "uartprog/gui/main.h"', "toolkit"),
    # A window's model: toolkit-free and platform-free, beneath the windows
    # and above the core.
    ("hidprog/model/dialog_model.cpp", "#include <QString>", "model"),
    ("hidprog/model/dialog_model.cpp", "#include <windows.h>", "model"),
    ("hidprog/model/dialog_model.cpp", "#include <unistd.h>", "model"),
    ("hidprog/model/dialog_model.cpp", '#include "hidprog/win32/hub.h"', "model"),
    ("hidprog/model/dialog_model.cpp", '#include "hidprog/sim/machine.h"', "model"),
    ("hidprog/model/dialog_model.cpp", '#include "hidprog/gui/dialog.h"', "model"),
    ("hidprog/model/dialog_model.cpp", '#include "common/win32gui/runner.h"', "model"),
    ("hidprog/model/dialog_model.cpp", '#include "uartprog/core/burn.h"', "model"),
    ("hidprog/model/dialog_model.cpp", '#include "common/stop_signals_posix.h"', "model"),
    ("hidprog/model/dialog_model.cpp", "#include <hidapi.h>", "model"),
    ("hidprog/core/session.h", '#include "hidprog/model/dialog_model.h"', "core"),
    ("hidprog/sim/machine.h", '#include "hidprog/model/dialog_model.h"', "simulator"),
    ("common/part.cpp", '#include "hidprog/model/dialog_model.h"', "base"),
    # The Win32 window is a window like the Qt one.
    ("hidprog/win32gui/dialog.cpp", '#include "hidprog/cli/hints.h"', "window"),
    ("common/win32gui/runner.h", '#include "hidprog/model/dialog_model.h"', "toolkit"),
    # flashalgo keeps to itself.
    ("flashalgo/tools/describe.cpp", '#include "common/part.h"', "flashalgo tool"),
    ("flashalgo/FlashPrg.c", '#include "uartprog/core/burn.h"', "flashalgo"),
]


class IncludesThatFail(unittest.TestCase):
    def test_each_is_named_by_file_and_line(self):
        for path, include, layer in INCLUDES_THAT_FAIL:
            with self.subTest(path=path, include=include):
                tree = Tree(self)
                line = tree.add_line(path, include)
                rc, out, err = tree.run()
                self.assertEqual(rc, 1, out)
                found, summary = violations(out)
                self.assertEqual(found, [f"{path}:{line}: {layer} must not include {header_of(include)}"])
                self.assertTrue(summary.startswith("layers: 1 violations in 1 of "), summary)

    def test_the_same_line_in_its_own_layer_passes(self):
        # The rule is the file's place: the termios link fails in the core
        # and passes, unchanged, in the Linux back end.
        link = ["#include <termios.h>", "#include <libserialport.h>", '#include "uartprog/core/com_link.h"']
        for path, rc_wanted in [("uartprog/core/com_serial.cpp", 1), ("uartprog/linux/com_serial.cpp", 0)]:
            with self.subTest(path=path):
                tree = Tree(self, listed=LISTED + [path])
                tree.files[path] = link
                rc, out, _ = tree.run()
                self.assertEqual(rc, rc_wanted, out)
                if rc_wanted:
                    self.assertEqual(violations(out)[0], [
                        f"{path}:1: core must not include <termios.h>",
                        f"{path}:2: core must not include <libserialport.h>",
                    ])

    def test_a_platform_named_base_file_may_include_its_platform(self):
        cases = [
            ("common/clock_posix.cpp", "#include <time.h>\n#include <poll.h>", True),
            ("common/clock_linux.cpp", "#include <sys/timerfd.h>", True),
            ("common/clock_linux.cpp", "#include <unistd.h>", True),
            ("common/clock_win32.cpp", "#include <windows.h>", True),
            ("common/clock_posix.cpp", "#include <sys/timerfd.h>", False),
            ("common/clock.cpp", "#include <poll.h>", False),
            ("common/clock.cpp", "#include <sys/timerfd.h>", False),
            ("common/clock.cpp", "#include <windows.h>", False),
        ]
        for path, text, passes in cases:
            with self.subTest(path=path, text=text):
                tree = Tree(self, listed=LISTED + [path])
                tree.files[path] = text.split("\n")
                rc, out, _ = tree.run()
                self.assertEqual(rc, 0 if passes else 1, out)

    def test_new_files_out_of_place(self):
        cases = [
            # A platform's file in a core, whatever it includes.
            ("uartprog/core/clock_posix.cpp", "core must hold no platform file"),
            ("hidprog/core/dump_file_win32.cpp", "core must hold no platform file"),
            # A folder no layer has: the rules would never look at it.
            ("tools/flash.cpp", "file fits no layer"),
            ("uartprog/macos/com.cpp", "file fits no layer"),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                tree = Tree(self, listed=LISTED + [path])
                tree.files[path] = ["#include <ctime>"]
                rc, out, _ = tree.run()
                self.assertEqual(rc, 1, out)
                self.assertEqual(len(out), 2, out)
                self.assertTrue(out[0].startswith(f"{path}:1: {text} ("), out)

    def test_every_violation_is_told_in_the_order_of_the_files(self):
        # The files are read in no particular order (here the win32 back
        # end's before the base header); the lines come sorted all the same.
        tree = Tree(self)
        a = tree.add_line("uartprog/win32/com_win32.cpp", "#include <termios.h>")
        b = tree.add_line("uartprog/win32/com_win32.cpp", "#include <QString>")
        c = tree.add_line("common/part.h", "#include <windows.h>")
        rc, out, _ = tree.run()
        self.assertEqual(rc, 1)
        self.assertEqual(violations(out), ([
            f"common/part.h:{c}: base must not include <windows.h>",
            f"uartprog/win32/com_win32.cpp:{a}: win32 back end must not include <termios.h>",
            f"uartprog/win32/com_win32.cpp:{b}: win32 back end must not include <QString>",
        ], f"layers: 3 violations in 2 of {len(CLEAN) - len(NOT_LISTED)} files checked"))


class ThroughHeaders(unittest.TestCase):
    def test_a_header_is_judged_by_its_own_path_wherever_it_is_reached_from(self):
        # (file, include added to it, new header, the violation)
        cases = [
            # Two headers down from a core source.
            ("uartprog/core/com_link.h", "#include <termios.h>", None,
             "uartprog/core/com_link.h:3: core must not include <termios.h>"),
            # Beside its includer, by a name without a folder.
            ("uartprog/core/link_detail.h", '#include "uartprog/sim/uart_sim.h"', None,
             'uartprog/core/link_detail.h:2: core must not include "uartprog/sim/uart_sim.h"'),
            # Reached only from a command line and from tests, which may
            # include anything: the header is still the core's.
            ("uartprog/cli/main.h", '#include "uartprog/core/deep.h"', "uartprog/core/deep.h",
             "uartprog/core/deep.h:2: core must not include <linux/serial.h>"),
            # Reached from the windows through the toolkit.
            ("common/qtsupport/runner.h", '#include "common/deep.h"', "common/deep.h",
             "common/deep.h:2: base must not include <linux/serial.h>"),
        ]
        for path, include, new, expected in cases:
            with self.subTest(path=path, include=include):
                tree = Tree(self)
                tree.add_line(path, include)
                if new:
                    tree.files[new] = ["#include <cstdint>", "#include <linux/serial.h>"]
                rc, out, _ = tree.run()
                self.assertEqual(rc, 1, out)
                self.assertEqual(violations(out)[0], [expected])

    def test_a_header_included_by_many_is_told_once(self):
        tree = Tree(self)
        line = tree.add_line("common/part.h", "#include <termios.h>")
        rc, out, _ = tree.run()
        self.assertEqual(rc, 1)
        self.assertEqual(violations(out)[0], [f"common/part.h:{line}: base must not include <termios.h>"])

    def test_a_relative_path_up_and_over_is_the_file_it_names(self):
        tree = Tree(self)
        line = tree.add_line("uartprog/core/burn.h", '#include "../cli/main.h"')
        rc, out, _ = tree.run()
        self.assertEqual(rc, 1, out)
        self.assertEqual(violations(out)[0], [
            f'uartprog/core/burn.h:{line}: core must not include "../cli/main.h"'])
        # And one not there yet still names the layer it reaches.
        tree = Tree(self)
        line = tree.add_line("uartprog/core/burn.h", '#include "../gui/later.h"')
        rc, out, _ = tree.run()
        self.assertEqual(rc, 1, out)
        self.assertEqual(violations(out)[0], [
            f'uartprog/core/burn.h:{line}: core must not include "../gui/later.h"'])


# A core file's text, and the lines of it that include <termios.h> for real.
READING = [
    ("// #include <termios.h>", []),
    ("/*\n#include <termios.h>\n*/", []),
    ("/* why */ #include <termios.h>", [1]),
    ("/* a\n   b */\n#include <termios.h>", [3]),
    ("  #  include  <termios.h>  // the port", [1]),
    ("// continued \\\n#include <termios.h>", []),
    ('const char* s = "/*";\n#include <termios.h>', [2]),
    ('const char* s = "\\"/*";\n#include <termios.h>', [2]),
    ("char q = '\"'; /* x\n#include <termios.h>\n*/", []),
    ("char q = '\\''; /* x\n#include <termios.h>\n*/", []),
    ("int k = 1'000; /* it's\n#include <termios.h>\n*/", []),
    ('auto s = R"(\n#include <termios.h>\n)";\n#include <termios.h>', [4]),
    ('auto s = R"x(a)"\n#include <termios.h>\n)x";\n#include <termios.h>', [4]),
    ('auto s = u8R"(\n#include <termios.h>\n)";', []),
    ('auto s = BAR"(";\n#include <termios.h>\n// )"', [2]),
]


class ReadingIncludes(unittest.TestCase):
    def test_only_real_include_lines_count(self):
        for text, lines in READING:
            with self.subTest(text=text):
                tree = Tree(self, listed=LISTED + ["uartprog/core/text.cpp"])
                tree.files["uartprog/core/text.cpp"] = text.split("\n")
                rc, out, _ = tree.run()
                self.assertEqual(rc, 1 if lines else 0, out)
                if lines:
                    self.assertEqual(violations(out)[0], [
                        f"uartprog/core/text.cpp:{n}: core must not include <termios.h>" for n in lines])


class Usage(unittest.TestCase):
    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, timeout=60)

    def test_no_database_is_bad_usage(self):
        with tempfile.TemporaryDirectory() as d:
            for args in [(), (d,), (os.path.join(d, "missing"),), (d, "--root")]:
                with self.subTest(args=args):
                    done = self.run_script(*args)
                    self.assertEqual(done.returncode, 2, done.stdout)
                    self.assertNotEqual(done.stderr, "")
                    self.assertEqual(done.stdout, "")

    def test_a_database_of_nothing_here_is_bad_usage(self):
        cases = [
            ("not json", "{"),
            ("not a list of entries", '{"file": "a.cpp"}'),
            ("only another tree's sources", '[{"directory": "/nowhere", "file": "/nowhere/a.cpp"}]'),
            ("empty", "[]"),
        ]
        for name, text in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "compile_commands.json"), "w") as f:
                    f.write(text)
                done = self.run_script(d, "--root", d)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertNotEqual(done.stderr, "")


if __name__ == "__main__":
    unittest.main()
