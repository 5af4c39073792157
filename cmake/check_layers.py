#!/usr/bin/env python3
"""Proves the source layers: nothing includes a layer it must not reach.

    python3 cmake/check_layers.py BUILD_DIR [--root REPOSITORY]

BUILD_DIR is a configured build folder (or its compile_commands.json); the
repository defaults to the one this script lives in. Every project source the
compile database lists is read, and so is every project header they include,
directly or through other headers; each file is judged once, by its own path.
Prints one line a violation and exits 1 when there is any; exits 0 with a
one-line summary when there is none, 2 on bad usage.

The layers, by path from the repository root:
  base            common/ (not qtsupport/ or testing/); a file whose name
                  ends in _posix, _linux or _win32 is that platform's own
  toolkit         common/qtsupport/, common/win32gui/ (the windows' Qt and
                  Win32 helpers)
  core            uartprog/core/, hidprog/core/: toolkit-free, platform-free
  model           PROGRAM/model/: what a program's window does, on its core;
                  toolkit-free and platform-free, for the windows alone
  back end        PROGRAM/linux/, PROGRAM/win32/
  simulator       PROGRAM/sim/
  front end       PROGRAM/cli/, crcsum/ (command lines), PROGRAM/gui/ and
                  PROGRAM/win32gui/ (the Qt and the Win32 windows),
                  flashalgo/tools/
  flashalgo       flashalgo/: its own world
  test support    common/testing/; tests: any tests/ folder, bench/, fuzz/
"""

import argparse
import json
import os
import re
import sys

PROGRAMS = ("uartprog", "hidprog")
PLATFORMS = ("linux", "win32")

# A file that exists once a platform says so in its name (or its folder).
PLATFORM_SUFFIX = re.compile(r"_(posix|linux|win32)\.[^./]+$")

# --- The layer of a file, from its path --------------------------------------


class Layer:
    """Where a project file sits: kind, and the program and platform it is of."""

    def __init__(self, kind, program=None, platform=None):
        self.kind = kind
        self.program = program
        self.platform = platform

    def name(self):
        if self.kind == "backend":
            return f"{self.platform} back end"
        return {
            "base": "base",
            "toolkit": "toolkit",
            "core": "core",
            "model": "model",
            "sim": "simulator",
            "cli": "command line",
            "gui": "window",
            "tool": "flashalgo tool",
            "flashalgo": "flashalgo",
        }[self.kind]


def layer_of(rel):
    """The layer of a path relative to the repository root; None if none fits."""
    parts = rel.split("/")
    if "tests" in parts[:-1] or parts[0] in ("bench", "fuzz"):
        return Layer("tests", parts[0])
    top = parts[0]
    sub = parts[1] if len(parts) > 2 else None
    if top == "common":
        if sub in ("qtsupport", "win32gui"):
            return Layer("toolkit")
        if sub == "testing":
            return Layer("testsupport")
        if sub == "cli":
            # What the programmers' command lines share: a front end's part.
            return Layer("cli", "common")
        return Layer("base")
    if top in PROGRAMS:
        if sub == "core":
            return Layer("core", top)
        if sub in PLATFORMS:
            return Layer("backend", top, sub)
        if sub == "sim":
            return Layer("sim", top)
        if sub == "model":
            return Layer("model", top)
        if sub in ("cli", "gui"):
            return Layer(sub, top)
        if sub == "win32gui":
            return Layer("gui", top)
        return None
    if top == "crcsum":
        return Layer("cli", "crcsum")
    if top == "flashalgo":
        return Layer("tool" if sub == "tools" else "flashalgo", "flashalgo")
    return None


# --- What an outside header is -----------------------------------------------

# Headers of one platform only, by the platform's name in file names.
POSIX_ONLY = {
    "unistd.h", "termios.h", "poll.h", "pty.h", "spawn.h", "pthread.h",
    "dirent.h", "getopt.h", "dlfcn.h", "link.h", "pwd.h", "grp.h",
    "syslog.h", "sched.h", "semaphore.h", "libgen.h", "glob.h", "fnmatch.h",
    "netdb.h", "ifaddrs.h", "mqueue.h", "aio.h", "err.h", "sysexits.h",
}
POSIX_ONLY_DIRS = ("arpa/", "netinet/", "net/")
LINUX_ONLY = {
    "sys/prctl.h", "sys/eventfd.h", "sys/signalfd.h", "sys/epoll.h",
    "sys/inotify.h", "sys/timerfd.h", "sys/syscall.h", "sys/sysmacros.h",
    "pty.h", "error.h", "mntent.h",
}
LINUX_ONLY_DIRS = ("linux/", "asm/", "asm-generic/")
# Both POSIX and the Windows C runtime have these; neither is C or C++.
SYSTEM_BOTH = {
    "fcntl.h", "sys/stat.h", "sys/types.h", "sys/timeb.h", "sys/utime.h",
    "sys/locking.h", "utime.h",
}
WIN32_ONLY = {
    "io.h", "conio.h", "direct.h", "process.h", "tchar.h", "share.h",
    "setupapi.h", "hidsdi.h", "hidpi.h", "hidusage.h", "hidclass.h",
    "usbioctl.h", "usbiodef.h", "usbspec.h", "usbuser.h", "cfgmgr32.h",
    "devguid.h", "devpkey.h", "initguid.h", "dbt.h", "ntddser.h", "ntdef.h",
    "ntstatus.h", "shlobj.h", "shellapi.h", "shlwapi.h", "objbase.h",
    "psapi.h", "tlhelp32.h", "mmsystem.h", "ws2tcpip.h", "iphlpapi.h",
    "dbghelp.h", "basetsd.h", "minwindef.h", "handleapi.h", "fileapi.h",
    "synchapi.h", "processthreadsapi.h", "errhandlingapi.h", "ioapiset.h",
    "sysinfoapi.h", "timeapi.h",
}
WIN32_PREFIX = re.compile(r"^(win[a-z0-9_]*\.h|ddk/)")

LIBRARIES = (
    # (name, test on the spelled header)
    ("Qt", lambda h: bool(re.match(r"^(Q[A-Z]\w*|Qt\w*(/.*)?|ui_\w+\.h)$", h))),
    ("hidapi", lambda h: h.startswith("hidapi")),
    ("libusb", lambda h: h.startswith("libusb")),
    ("libserialport", lambda h: h.startswith("libserialport")),
    ("Unicorn", lambda h: h.startswith("unicorn/")),
    ("umockdev", lambda h: h.startswith("umockdev")),
    ("CLI11", lambda h: h.startswith("CLI/") or h == "CLI11.hpp"),
    ("yaml-cpp", lambda h: h.startswith("yaml-cpp/")),
    ("GoogleTest", lambda h: h.startswith(("gtest/", "gmock/"))),
)


def library_of(header):
    for name, test in LIBRARIES:
        if test(header):
            return name
    return None


def system_platform_of(header):
    """'win32', 'posix', 'linux', 'both' (POSIX and the Windows C runtime)
    or None (C, C++ or not a system header)."""
    h = header.lower()
    if h in LINUX_ONLY or h.startswith(LINUX_ONLY_DIRS):
        return "linux"
    if h in WIN32_ONLY or WIN32_PREFIX.match(h):
        return "win32"
    if h in SYSTEM_BOTH:
        return "both"
    if h in POSIX_ONLY or h.startswith(POSIX_ONLY_DIRS) or h.startswith("sys/"):
        return "posix"
    return None


SYSTEM_WORDS = {
    "win32": "Win32 header",
    "posix": "POSIX header",
    "linux": "Linux header",
    "both": "POSIX and Windows C runtime header",
}

# The platform headers a platform's own file may use, and the files named
# for a platform it may include.
OWN_HEADERS = {
    "posix": {"posix", "both"},
    "linux": {"posix", "linux", "both"},
    "win32": {"win32", "both"},
}
OWN_PLATFORMS = {"posix": {"posix"}, "linux": {"posix", "linux"}, "win32": {"win32"}}

# --- The rules -----------------------------------------------------------------

RULE_UP = "nothing beneath the front ends includes one"
RULE_MODEL = "a window's model is for the windows: nothing beneath it includes one"
RULE_FRONT_ENDS = "a command line and a window are separate front ends"
RULE_PLATFORM_FREE = "base and cores are platform-free: a platform's code is in its back end"
RULE_SIM = "only front ends and tests include a simulator"
RULE_OTHER_PROGRAM = "one program's parts include nothing of the other program's"
RULE_OTHER_PLATFORM = "a back end includes nothing of the other platform's"
RULE_TOOLKIT = "toolkit-free layer: the toolkit is the windows'"
RULE_LIBRARY = "base and cores use no third-party library"
RULE_TESTS = "only tests include test support"
RULE_BASE = "base is beneath the programs"
RULE_FLASHALGO = "flashalgo is a world of its own"
RULE_NAMED = "a base file for one platform is named _posix, _linux or _win32"


def project_rule(layer, target):
    """Why a file of `layer` must not include the project file of `target`;
    None when it may."""
    kind, tk = layer.kind, target.kind
    if kind in ("tests", "testsupport"):
        return None
    if kind in ("tool", "flashalgo"):
        # Its tools read images with its tests' code.
        return None if target.program == "flashalgo" else RULE_FLASHALGO
    if tk in ("tests", "testsupport"):
        return RULE_TESTS
    if tk in ("tool", "flashalgo"):
        return RULE_FLASHALGO
    if kind == "cli":
        return RULE_FRONT_ENDS if tk == "gui" else None
    if kind == "gui":
        return RULE_FRONT_ENDS if tk == "cli" else None
    # Beneath the front ends from here on.
    if tk in ("cli", "gui"):
        return RULE_UP
    if tk == "model":
        if kind != "model":
            return RULE_MODEL
        return None if target.program == layer.program else RULE_OTHER_PROGRAM
    if tk == "toolkit":
        return None if kind == "toolkit" else RULE_TOOLKIT
    if kind == "toolkit":
        return None if tk == "base" else RULE_BASE
    if tk == "base":
        return None
    if kind == "base":
        if tk == "backend":
            return RULE_PLATFORM_FREE
        if tk == "sim":
            return RULE_SIM
        return RULE_BASE
    # A model, core, back end or simulator, including a program's part.
    if target.program != layer.program:
        return RULE_OTHER_PROGRAM
    if tk == "sim":
        return None if kind == "sim" else RULE_SIM
    if tk == "backend":
        if kind in ("core", "model"):
            return RULE_PLATFORM_FREE
        if kind == "backend" and target.platform != layer.platform:
            return RULE_OTHER_PLATFORM
    return None


def platform_file_rule(layer, file_platform, target_platform):
    """Why a file of `layer` must not include a project file named for
    `target_platform` (a base file's _posix header, say); None when it may."""
    if target_platform is None:
        return None
    words = f"a _{target_platform} file"
    if layer.kind in ("core", "model"):
        return f"a {layer.name()} is platform-free: {words}"
    if layer.kind == "base":
        if file_platform is None:
            return f"{RULE_NAMED}: {words}"
        if target_platform not in OWN_PLATFORMS[file_platform]:
            return f"a _{file_platform} file uses that platform's files only: {words}"
    if layer.kind == "backend" and target_platform not in OWN_PLATFORMS[layer.platform]:
        return f"{RULE_OTHER_PLATFORM}: {words}"
    return None


def outside_rule(layer, header, file_platform):
    """Why a file of `layer` must not include the outside `header`; None
    when it may. `file_platform` is the platform in a base file's name."""
    kind = layer.kind
    if kind in ("tests", "testsupport", "tool", "flashalgo"):
        return None
    library = library_of(header)
    if library == "GoogleTest":
        return RULE_TESTS
    if kind in ("base", "core", "model"):
        if library == "Qt":
            return f"base, cores and models are toolkit-free: {library}"
        if library:
            return f"{RULE_LIBRARY}: {library}"
    elif kind in ("backend", "sim") and library == "Qt":
        return f"{RULE_TOOLKIT}: Qt"
    system = system_platform_of(header)
    if system is None:
        return None
    words = SYSTEM_WORDS[system]
    if kind in ("core", "model"):
        return f"a {layer.name()} is platform-free: {words}"
    if kind == "base":
        if file_platform is None:
            if system == "both":
                return None
            return f"{RULE_NAMED}: {words}"
        if system not in OWN_HEADERS[file_platform]:
            return f"a _{file_platform} file uses that platform's headers only: {words}"
        return None
    if kind == "backend" and system not in OWN_HEADERS[layer.platform]:
        return f"{RULE_OTHER_PLATFORM}: {words}"
    return None


# --- Reading a file's includes ---------------------------------------------------

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
IDENT = re.compile(r"[A-Za-z0-9_]")
RAW_OPENING = re.compile(r'"([^()\\\s]{0,16})\(')


def code_only(text):
    """The text with comments and raw strings' contents blanked, lines kept:
    an include written in a comment or in a test's source text is none."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            # A backslash at the end of the line carries the comment on.
            while end < n and text[end - 1] == "\\":
                nxt = text.find("\n", end + 1)
                end = n if nxt < 0 else nxt
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(" " + re.sub(r"[^\n]", "", text[i:end]))
            i = end
        elif c == '"' and i > 0 and text[i - 1] == "R" and raw_prefix(text, i - 1):
            m = RAW_OPENING.match(text, i)
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", "", text[i:end]))
            i = end
        elif c == "'" and in_number(text, i):
            out.append(c)  # a digit separator: 1'000'000
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n) if j < n and text[j] == c else j
            out.append(text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def raw_prefix(text, r):
    """Whether the R at `r` opens a raw string (R, LR, uR, UR, u8R)."""
    start = r
    while start > 0 and IDENT.match(text[start - 1]):
        start -= 1
    return text[start:r] in ("", "L", "u", "U", "u8")


def in_number(text, quote):
    """Whether the ' at `quote` is within a number (a digit separator)."""
    start = quote
    while start > 0 and re.match(r"[0-9A-Za-z_.']", text[start - 1]):
        start -= 1
    return start < quote and text[start].isdigit()


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        code = code_only(f.read())
    for m in INCLUDE.finditer(code):
        line = code.count("\n", 0, m.start()) + 1
        yield line, m.group(1), m.group(2).strip()


# --- The check -------------------------------------------------------------------


def inside(path, folder):
    return path == folder or path.startswith(folder + os.sep)


class Checker:
    def __init__(self, root, build):
        self.root = root
        self.build = build
        self.violations = []
        self.checked = 0

    def project_path(self, path):
        """The path relative to the root if it is a project file, else None."""
        path = os.path.realpath(path)
        if not inside(path, self.root) or inside(path, self.build):
            return None
        if not os.path.isfile(path):
            return None
        return os.path.relpath(path, self.root).replace(os.sep, "/")

    def resolve(self, including, delim, header):
        """The included file as the compiler finds it: a quoted name beside
        the including file first, then (both forms) from the root."""
        here = os.path.dirname(os.path.join(self.root, including))
        places = ([here] if delim == '"' else []) + [self.root]
        for place in places:
            candidate = os.path.join(place, header)
            if os.path.isfile(candidate):
                return os.path.realpath(candidate)
        return None

    def run(self, sources):
        seen = set()
        todo = list(sources)
        while todo:
            rel = todo.pop()
            if rel in seen:
                continue
            seen.add(rel)
            self.checked += 1
            for header in self.check(rel):
                todo.append(header)

    def check(self, rel):
        """Checks one file; returns the project headers it includes."""
        layer = layer_of(rel)
        named = PLATFORM_SUFFIX.search(rel)
        if layer is None:
            self.report(rel, 1, "file fits no layer (give its folder one in cmake/check_layers.py)")
        elif layer.kind in ("core", "model") and named:
            self.report(rel, 1, f"{layer.name()} must hold no platform file (its place is the "
                        "program's linux/ or win32/ folder)")
        file_platform = named.group(1) if named and layer and layer.kind == "base" else None
        found = []
        for line, delim, header in includes(os.path.join(self.root, rel)):
            resolved = self.resolve(rel, delim, header)
            target_rel = self.project_path(resolved) if resolved else None
            if target_rel is not None:
                found.append(target_rel)
            if layer is None:
                continue
            # A header generated in the build folder, or one not there yet,
            # still says by its name where the includer reaches.
            target = layer_of(target_rel) if target_rel else self.spelled_layer(rel, delim, header)
            if target is not None:
                target_named = PLATFORM_SUFFIX.search(target_rel or header)
                why = project_rule(layer, target) or platform_file_rule(
                    layer, file_platform, target_named.group(1) if target_named else None)
            else:
                why = outside_rule(layer, header, file_platform)
            if why:
                spelled = f"<{header}>" if delim == "<" else f'"{header}"'
                self.report(rel, line, f"{layer.name()} must not include {spelled} ({why})")
        return found

    def spelled_layer(self, including, delim, header):
        """The layer a missing project header would have: one that is not
        there yet still says where the includer reaches."""
        if delim == '"' and header.startswith("."):
            joined = os.path.normpath(os.path.join(os.path.dirname(including), header))
        else:
            joined = os.path.normpath(header)
        if joined.startswith(".."):
            return None
        first = joined.split("/")[0]
        if first not in PROGRAMS + ("common", "crcsum", "flashalgo", "bench", "fuzz"):
            return None
        return layer_of(joined.replace(os.sep, "/"))

    def report(self, rel, line, text):
        self.violations.append((rel, line, text))


def load_sources(database, root, build):
    with open(database, encoding="utf-8") as f:
        entries = json.load(f)
    if not isinstance(entries, list) or not all(isinstance(e, dict) for e in entries):
        raise ValueError("not a list of compile commands")
    checker = Checker(root, build)
    sources = set()
    for entry in entries:
        path = os.path.join(entry.get("directory", ""), entry["file"])
        rel = checker.project_path(path)
        if rel is not None:
            sources.add(rel)
    return checker, sorted(sources)


def main(argv):
    parser = argparse.ArgumentParser(
        description="Checks each project file's includes against its layer.")
    parser.add_argument("build", help="a configured build folder, or its compile_commands.json")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), os.pardir),
                        help="the repository (default: the one holding this script)")
    args = parser.parse_args(argv)

    database = args.build
    if os.path.isdir(database):
        database = os.path.join(database, "compile_commands.json")
    if not os.path.isfile(database):
        print(f"check_layers: no compile database {database} (configure the build first)",
              file=sys.stderr)
        return 2
    root = os.path.realpath(args.root)
    build = os.path.realpath(os.path.dirname(database))
    try:
        checker, sources = load_sources(database, root, build)
    except (OSError, ValueError, KeyError, TypeError) as e:
        print(f"check_layers: cannot read {database}: {e}", file=sys.stderr)
        return 2
    if not sources:
        print(f"check_layers: {database} lists no source of {root}", file=sys.stderr)
        return 2

    checker.run(sources)
    for rel, line, text in sorted(checker.violations):
        print(f"{rel}:{line}: {text}")
    if checker.violations:
        files = len({rel for rel, _, _ in checker.violations})
        print(f"layers: {len(checker.violations)} violations in {files} of "
              f"{checker.checked} files checked")
        return 1
    print(f"layers: {checker.checked} files checked, no violation")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
