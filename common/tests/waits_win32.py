#!/usr/bin/env python3
"""Every wait of some seconds in the Windows command lines sleeps.

Each program runs under wine, with its prefix's server kept warm by the test
session, as a child of this script, which reads the processor time it used
(user and system, from wait4) when it ends: a wait that spun would cost as
much as it lasts, one that sleeps a small part of a second. Wine's own
GetProcessTimes cannot tell: asked about another process it reports a few
hundredths of a second, spinning or not. The cases are the command lines'
waits (--wait's polls of a port or a boot loader that never comes), the
simulated chips' (the wire's pacing, late replies, slow reports) and the
serial link's on a COM port mapped to the native simulator (replies that
never come, a burn at the wire's speed).

usage: waits_win32.py WINE_RUN WINE_PREFIX UARTSIM UARTPROG_CLI_EXE HIDPROG_CLI_EXE
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

CPU_BOUND_SECONDS = 0.5


def server_cpu_seconds(prefix):
    """The processor time the prefix's wine server has used so far, or None.

    The server works in a folder named after the prefix's device and inode.
    """
    st = os.stat(prefix)
    folder = "server-%x-%x" % (st.st_dev, st.st_ino)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/cwd")) != folder:
                continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / ticks
    return None


class Simulator:
    """uartsim on a pseudo-terminal, mapped to a COM port of the prefix."""

    def __init__(self, uartsim, prefix, com, options):
        self.link = os.path.join(prefix, "dosdevices", com.lower())
        self.process = subprocess.Popen([uartsim, "-q", *options], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, text=True)
        pty = self.process.stdout.readline().strip()
        if not pty:
            raise RuntimeError(f"uartsim {' '.join(options)} printed no port")
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(pty, self.link)

    def close(self):
        os.remove(self.link)
        self.process.terminate()
        self.process.wait()


def run(wine_run, argv, folder):
    """Status, standard output and error, and processor seconds of one run."""
    with open(os.path.join(folder, "out"), "w+b") as out, \
            open(os.path.join(folder, "err"), "w+b") as err:
        started = time.monotonic()
        child = subprocess.Popen([wine_run, *argv], cwd=folder, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=err)
        # Far beyond any case; it only ends a run that hangs.
        deadline = started + 60
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.monotonic() > deadline:
                child.kill()
            time.sleep(0.05)
        child.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        return (child.returncode, out.read().decode(errors="replace"),
                err.read().decode(errors="replace"), usage.ru_utime + usage.ru_stime, wall)


def main():
    if len(sys.argv) != 6:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    wine_run, prefix, uartsim, uartprog, hidprog = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="quell-waits-")
    with open(os.path.join(work, "fw.bin"), "wb") as f:
        f.write(bytes((i * 7 + 3) % 251 for i in range(3000)))
    with open(os.path.join(work, "fw8k.bin"), "wb") as f:
        f.write(bytes((i * 13 + 5) % 253 for i in range(8192)))

    # program, arguments, the COM44 simulator's options (None: no port),
    # exit status, and a text of standard output or error that shows the
    # waiting was done.
    cases = [
        # About 3 s of opens 100 ms apart on a port that is not there.
        (uartprog, ["-v", "--wait", "3", "--port", "COM39", "get-info"], None, 3,
         "uartprog-cli: no answer in time; going on"),
        # The same on a port whose chip never answers: each try's reply
        # waited for in the link, 100 ms between tries.
        (uartprog, ["-v", "--wait", "3", "--port", "COM44", "get-info"], ["--fault", "no-reply"],
         4, "uartprog-cli: no answer in time; going on"),
        # About 3 s of the wire's time, through the link and in process.
        (uartprog, ["--port", "COM44", "burn", "fw8k.bin"], ["--wire"], 0, "Verify successful"),
        (uartprog, ["--simulate", "--sim-wire", "burn", "fw8k.bin"], None, 0, "Verify successful"),
        # 94 program replies each 40 ms late: nearly 4 s.
        (uartprog, ["--simulate", "--sim-fault", "late:program:0:40000", "burn", "fw.bin"], None,
         0, "Verify successful"),
        # 3 s of searches a second apart for a boot loader wine does not have.
        (hidprog, ["--wait", "3", "erase"], None, 3,
         "hidprog-cli: --wait: no boot loader within 3 s"),
        # About a thousand reports of 3 ms each.
        (hidprog, ["--simulate", "--sim-fault", "report-time:3", "update", "fw.bin"], None, 0,
         "ButtonAuto Function OK !"),
    ]
    failures = 0
    for number, (program, args, sim_options, status, shows) in enumerate(cases):
        line = f"{os.path.basename(program)} {' '.join(args)}"
        folder = os.path.join(work, str(number))
        os.mkdir(folder)
        for image in ("fw.bin", "fw8k.bin"):
            os.link(os.path.join(work, image), os.path.join(folder, image))
        sim = Simulator(uartsim, prefix, "COM44", sim_options) if sim_options else None
        server_before = server_cpu_seconds(prefix)
        try:
            got, out, err, cpu, wall = run(wine_run, [program, *args], folder)
        finally:
            if sim:
                sim.close()
        server_after = server_cpu_seconds(prefix)
        server = ("?" if server_before is None or server_after is None
                  else f"{server_after - server_before:.2f} s")
        print(f"{line}: {cpu:.2f} s of processor time in {wall:.1f} s "
              f"(the wine server meanwhile, other tests' work included: {server})")
        problems = []
        if got != status:
            problems.append(f"exit {got}, not {status}")
        if shows not in out + err:
            problems.append(f"no \"{shows}\" in what it wrote")
        if cpu >= CPU_BOUND_SECONDS:
            problems.append(f"{cpu:.2f} s of processor time, not under {CPU_BOUND_SECONDS} s")
        for problem in problems:
            print(f"FAILED: {line}: {problem}")
        if problems:
            print(out + err)
            failures += 1
    shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{failures} case(s) failed")
        return 1
    print("every wait slept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
