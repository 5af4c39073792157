#!/usr/bin/env python3
"""Makes the Windows distribution: one zip with the programs, the flash
algorithm, a README for Windows users and the licence.

    make_zip.py --version V --windows-bin DIR --flashalgo DIR --source ROOT
                --out ZIP [--programs "NAME ..."] [--strip PROGRAM]
                [--time SECONDS]

The zip holds one folder, quelltools-V-windows-x86_64, with every program
named (NAME.exe from the Windows build's bin folder, debug information
stripped), flashalgo/ (the native build's flashalgo.elf, QUELLARD.FLM and
QUELLARD.yaml), README-windows.txt and LICENSE.txt (with CR LF line ends,
for every Windows editor). A file missing is an error naming it, and no zip
is left behind. --time dates every entry (the last commit's time, say, so
that the same tree gives the same zip); the default is now.

Prints the zip's path and its entries; exit status 0 when it was made, 1
when something was missing or could not be made, 2 on bad usage.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

# The console programs and the windows, in the order the README lists them.
PROGRAMS = (
    "uartprog-quellard",
    "uartprog-quelline",
    "hidprog-quellard",
    "hidprog-quelline",
    "uartprog-cli",
    "hidprog-cli",
    "crcsum",
)
FLASHALGO = ("QUELLARD.FLM", "QUELLARD.yaml", "flashalgo.elf")


def folder_name(version):
    return f"quelltools-{version}-windows-x86_64"


def entries(version, programs):
    """Every file of the zip, by its name in it, in order."""
    top = folder_name(version)
    names = [f"{top}/{p}.exe" for p in programs]
    names += [f"{top}/flashalgo/{f}" for f in FLASHALGO]
    names += [f"{top}/README-windows.txt", f"{top}/LICENSE.txt"]
    return names


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main(argv):
    parser = argparse.ArgumentParser(description="Makes the Windows distribution's zip.")
    parser.add_argument("--version", required=True)
    parser.add_argument("--windows-bin", required=True)
    parser.add_argument("--flashalgo", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--programs", default=" ".join(PROGRAMS),
                        help="the programs expected, by name without .exe (default: all seven)")
    parser.add_argument("--strip", default="x86_64-w64-mingw32-strip")
    parser.add_argument("--time", type=int, default=None)
    args = parser.parse_args(argv)

    programs = args.programs.split()
    unknown = [p for p in programs if p not in PROGRAMS]
    if not programs or unknown:
        parser.error(f"--programs: not a program of the distribution: {' '.join(unknown)}")

    sources = {}
    top = folder_name(args.version)
    for p in programs:
        sources[f"{top}/{p}.exe"] = os.path.join(args.windows_bin, f"{p}.exe")
    for f in FLASHALGO:
        sources[f"{top}/flashalgo/{f}"] = os.path.join(args.flashalgo, f)
    sources[f"{top}/README-windows.txt"] = os.path.join(
        args.source, "packaging", "windows", "README-windows.txt")
    sources[f"{top}/LICENSE.txt"] = os.path.join(args.source, "LICENSE")
    missing = [path for path in sources.values() if not os.path.isfile(path)]
    if missing:
        for path in missing:
            print(f"make_zip: missing: {path}", file=sys.stderr)
        windows = [p for p in missing if p.endswith(".exe")]
        if windows:
            print("make_zip: the Windows build has not made "
                  + ", ".join(os.path.basename(p) for p in windows)
                  + " (QUELL_ZIP_PROGRAMS names the programs expected)", file=sys.stderr)
        return 1

    stamp = time.localtime(args.time if args.time is not None else time.time())
    date_time = (max(stamp.tm_year, 1980),) + tuple(stamp[1:6])
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    partial = args.out + ".partial"
    with tempfile.TemporaryDirectory() as work:
        try:
            with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
                for name in entries(args.version, programs):
                    source = sources[name]
                    if name.endswith(".exe"):
                        # The build keeps its debug information; a user's
                        # copy has no use for it.
                        stripped = os.path.join(work, os.path.basename(source))
                        shutil.copyfile(source, stripped)
                        subprocess.run([args.strip, "--strip-all", stripped], check=True)
                        with open(stripped, "rb") as f:
                            data = f.read()
                        mode = 0o755
                    else:
                        with open(source, "rb") as f:
                            data = f.read()
                        if name.endswith(".txt"):
                            data = crlf(data.replace(b"@VERSION@", args.version.encode()))
                        mode = 0o644
                    info = zipfile.ZipInfo(name, date_time)
                    info.external_attr = (0o100000 | mode) << 16
                    info.compress_type = zipfile.ZIP_DEFLATED
                    z.writestr(info, data)
        except (OSError, subprocess.CalledProcessError) as e:
            if os.path.exists(partial):
                os.remove(partial)
            print(f"make_zip: {e}", file=sys.stderr)
            return 1
    os.replace(partial, args.out)
    print(args.out)
    with zipfile.ZipFile(args.out) as z:
        for info in z.infolist():
            print(f"  {info.file_size:>9}  {info.filename}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
