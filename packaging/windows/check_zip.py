#!/usr/bin/env python3
"""Tries the Windows distribution as a user would: unpacked into a fresh wine
prefix of its own (made for the check and removed afterwards, with its own
virtual display), every program run from there.

    check_zip.py --zip ZIP --version V --windows-build DIR --native-bin DIR
                 [--programs "NAME ..."]

- The zip holds exactly the files make_zip.py puts in it.
- The console programs: uartprog-cli.exe and hidprog-cli.exe print the same
  --version as the native programs and end a simulated burn and a simulated
  update with status 0; crcsum.exe prints what the native crcsum prints for
  the same image.
- The windows: each started with --simulate, its window waited for, closed
  as the close box does and its exit status 0 required, by
  quell-window-check.exe of the Windows build (a test tool, not shipped).

Prints one line a check; exit status 0 when every one passed, 1 otherwise
(each failure said with what the program printed), 2 on bad usage.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_zip  # noqa: E402

WINDOWS = ("uartprog-quellard", "uartprog-quelline", "hidprog-quellard", "hidprog-quelline")
TIMEOUT = 180


class Check:
    def __init__(self, wine_run, env):
        self.wine_run = wine_run
        self.env = env
        self.failed = []

    def run(self, argv, cwd=None):
        """A Windows program's status and output (both streams), or None
        for the status when it did not end in time."""
        try:
            done = subprocess.run([self.wine_run] + argv, cwd=cwd, env=self.env,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=TIMEOUT)
            return done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired as e:
            return None, e.stdout or b"", e.stderr or b""

    def expect(self, name, ok, status, out, err, why):
        if ok:
            print(f"ok      {name}")
            return
        self.failed.append(name)
        said = "did not end within %d s" % TIMEOUT if status is None else "status %d" % status
        print(f"FAILED  {name}: {why} ({said})")
        for label, text in (("standard output", out), ("standard error", err)):
            if text:
                print(f"        its {label}:")
                for line in text.decode("utf-8", "replace").splitlines()[-20:]:
                    print(f"          {line}")


def native(argv, cwd=None):
    return subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=TIMEOUT)


def main(argv):
    parser = argparse.ArgumentParser(description="Tries the Windows distribution under wine.")
    parser.add_argument("--zip", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--native-bin", required=True)
    parser.add_argument("--programs", default=" ".join(make_zip.PROGRAMS))
    args = parser.parse_args(argv)
    programs = args.programs.split()

    build = os.path.abspath(args.windows_build)
    native_bin = os.path.abspath(args.native_bin)
    session = os.path.join(build, "wine-session")
    wine_run = os.path.join(build, "wine-run")
    window_check = os.path.join(build, "bin", "quell-window-check.exe")
    for needed in (session, wine_run, window_check):
        if not os.path.exists(needed):
            print(f"check_zip: {needed} is missing: build the Windows preset first",
                  file=sys.stderr)
            return 1

    with zipfile.ZipFile(args.zip) as z:
        names = z.namelist()
    expected = make_zip.entries(args.version, programs)
    if names != expected:
        print("FAILED  the zip's files: " + ", ".join(
            [f"missing {n}" for n in expected if n not in names]
            + [f"unexpected {n}" for n in names if n not in expected]
            + ([] if sorted(names) != sorted(expected) else ["in another order"])))
        return 1
    print(f"ok      the zip holds the {len(programs)} programs, the flash algorithm, "
          "README-windows.txt and LICENSE.txt")

    work = tempfile.mkdtemp(prefix="quelltools-windows-check.")
    env = dict(os.environ, QUELL_WINEPREFIX=os.path.join(work, "prefix"),
               QUELL_WINE_SESSION=os.path.join(work, "session"))
    check = Check(wine_run, env)
    try:
        started = subprocess.run([session, "start"], env=env, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=600)
        if started.returncode != 0:
            print("FAILED  a fresh wine prefix: " + started.stderr.decode("utf-8", "replace"))
            return 1
        drive_c = os.path.join(work, "prefix", "drive_c")
        with zipfile.ZipFile(args.zip) as z:
            z.extractall(drive_c)
        folder = "C:\\" + make_zip.folder_name(args.version)
        print(f"ok      unpacked into a fresh prefix as {folder}")

        samples = os.path.join(drive_c, "check")
        os.makedirs(samples)
        # A few KB of firmware-looking bytes, the same every run.
        r = random.Random(7)
        with open(os.path.join(samples, "sample.bin"), "wb") as f:
            f.write(bytes(r.randrange(256) for _ in range(6000)))
        shutil.copy(window_check, os.path.join(samples, "quell-window-check.exe"))
        sample = "C:\\check\\sample.bin"

        def exe(program):
            return f"{folder}\\{program}.exe"

        for program in ("uartprog-cli", "hidprog-cli"):
            if program not in programs:
                continue
            want = native([os.path.join(native_bin, program), "--version"]).stdout
            status, out, err = check.run([exe(program), "--version"])
            check.expect(f"{program}.exe --version", status == 0 and out == want, status, out,
                         err, f"not the native program's {want!r}")
        if "uartprog-cli" in programs:
            status, out, err = check.run([exe("uartprog-cli"), "--simulate", "burn", sample])
            check.expect("uartprog-cli.exe --simulate burn", status == 0, status, out, err,
                         "the simulated burn failed")
        if "hidprog-cli" in programs:
            status, out, err = check.run([exe("hidprog-cli"), "--simulate", "update", sample])
            check.expect("hidprog-cli.exe --simulate update", status == 0, status, out, err,
                         "the simulated update failed")
        if "crcsum" in programs:
            want = native([os.path.join(native_bin, "crcsum"), "-c", "sample.bin"],
                          cwd=samples).stdout
            status, out, err = check.run([exe("crcsum"), "-c", "sample.bin"], cwd=samples)
            check.expect("crcsum.exe -c", status == 0 and out == want, status, out, err,
                         f"not the native crcsum's {want!r}")
        for program in WINDOWS:
            if program not in programs:
                continue
            status, out, err = check.run(["C:\\check\\quell-window-check.exe", exe(program),
                                          "--simulate"])
            check.expect(f"{program}.exe --simulate, opened and closed", status == 0, status,
                         out, err, "its window did not open and close cleanly")
            if status == 0:
                for line in out.decode("utf-8", "replace").splitlines():
                    print(f"          {line}")
    finally:
        subprocess.run([session, "stop"], env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
        shutil.rmtree(work, ignore_errors=True)
    if check.failed:
        print(f"check_zip: {len(check.failed)} failed: " + "; ".join(check.failed),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
