#!/usr/bin/env python3
"""Both command lines' --json records, run as processes against their
simulators: every record is validated against common/cli/records.schema.json,
and what the records say is held against what else the run shows (sha256sum
of the image, the summary's CRC and statuses, the exit status, the log, the
names of the log files).

usage: records_test.py SCHEMA UARTPROG_CLI HIDPROG_CLI [--runner PROGRAM]
The runner (wine's wrapper, for the Windows programs) goes in front of each
program."""

import datetime
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

SCHEMA = UART = HID = None
RUNNER = []

TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$")
LOG_NAME = re.compile(r"^(?P<name>.+)-(?P<time>\d{8}T\d{6}\.\d{3}Z)-(?P<run>[0-9a-f]{16})\.log$")
# The statuses' names of both programs, as the summary gives them.
STATUSES = {
    "ok": 0, "bad-command-line": 1, "image-refused": 2, "port-not-opened": 3,
    "device-not-found": 3, "get-info-failed": 4, "info-unparsable": 5, "command-failed": 6,
    "verify-mismatch": 7, "simulator-failed": 8, "not-wholly-programmed": 9,
    "log-not-written": 10,
}
# Stage times and a board's seconds change from run to run.
STAGE_TIME = re.compile(r"time : [0-9]+\.[0-9]{3}")


def image_bytes(size):
    return bytes((i * 7 + i // 251) & 0xFF for i in range(size))


def sha256sum(path):
    """The digest as the system's own tool gives it, not as Python's."""
    out = subprocess.run(["sha256sum", path], check=True, capture_output=True).stdout
    return out.split()[0].decode()


class Run:
    def __init__(self, program, args, cwd):
        done = subprocess.run(RUNNER + [program] + args, cwd=cwd, capture_output=True,
                              timeout=120)
        self.status = done.returncode
        self.out = done.stdout.decode("utf-8", "replace")
        self.err = done.stderr.decode("utf-8", "replace")


class RecordsCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quell_records_")
        self.cwd = self.dir.name
        with open(os.path.join(self.cwd, "fw.bin"), "wb") as f:
            f.write(image_bytes(3000))
        with open(SCHEMA) as f:
            self.validator = jsonschema.Draft202012Validator(json.load(f))

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.cwd, name)

    def records(self, text):
        """Every line one record that the schema takes, the run record first,
        every record of that one run, every time UTC with milliseconds."""
        self.assertTrue(text.endswith("\n"), "the last record is no whole line: %r" % text[-80:])
        records = []
        for line in text.splitlines():
            record = json.loads(line)
            errors = [e.message for e in self.validator.iter_errors(record)]
            self.assertEqual(errors, [], line)
            records.append(record)
        self.assertGreater(len(records), 1)
        self.assertEqual(records[0]["record"], "run")
        self.assertEqual([r for r in records if r["record"] == "run"], records[:1])
        for record in records:
            self.assertEqual(record["run"], records[0]["run"])
            self.assertRegex(record["time"], TIME)
            datetime.datetime.strptime(record["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
        return records

    def read_records(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return self.records(f.read())

    def results(self, records):
        return {r["board"]: r for r in records if r["record"] == "result"}

    def check_image(self, run):
        image = run["image"]
        self.assertEqual(image["path"], "fw.bin")
        self.assertEqual(image["size"], 3000)
        self.assertEqual(image["sha256"], sha256sum(self.path("fw.bin")))
        return image["crc"]

    def check_summary(self, out, records, exit_status):
        """The summary under its header, board by board the result records;
        the exit status that of the first failing board."""
        lines = out.splitlines()
        self.assertEqual(lines[0], "board\tstatus\tbytes\tcrc\tseconds")
        results = self.results(records)
        first_failing = 0
        for line in lines[1:]:
            board, status, size, crc, seconds = line.split("\t")
            self.assertIn(board, results)
            result = results[board]
            self.assertEqual(result["status_name"], status)
            self.assertEqual(result["status"], STATUSES[status])
            self.assertEqual(result["bytes"], int(size))
            self.assertEqual(records[0]["image"]["crc"], crc)
            self.assertAlmostEqual(result["seconds"], float(seconds), delta=0.002)
            if first_failing == 0:
                first_failing = result["status"]
        self.assertEqual(len(lines) - 1, len(results))
        self.assertEqual(first_failing, exit_status)

    def check_logs(self, records, folder):
        """Each board's log is named by the run: its time and id."""
        run = records[0]
        stamp = run["time"].replace("-", "").replace(":", "")
        for result in self.results(records).values():
            name = result["log"].replace("\\", "/").rsplit("/", 1)[-1]
            parts = LOG_NAME.match(name)
            self.assertIsNotNone(parts, name)
            self.assertEqual(parts["run"], run["run"])
            self.assertEqual(parts["time"], stamp)
            self.assertTrue(os.path.isfile(os.path.join(self.path(folder), name)), name)

    def statuses_in_order(self, records, boards):
        results = self.results(records)
        statuses = [results[b]["status"] for b in boards]
        return next((s for s in statuses if s != 0), 0)

    def station(self, program, args, boards):
        """A station on simulated boards, stopped by SIGINT once every board's
        result record is in rec.jsonl: its exit status, standard output and
        records."""
        child = subprocess.Popen([program] + args, cwd=self.cwd, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        results = 0
        while results < boards and time.monotonic() < deadline and child.poll() is None:
            time.sleep(0.05)  # polling a file another process writes
            try:
                with open(self.path("rec.jsonl"), encoding="utf-8") as f:
                    results = sum('"record":"result"' in line for line in f)
            except FileNotFoundError:
                pass
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
        self.assertEqual(results, boards, err.decode())
        return child.returncode, out.decode(), err.decode(), self.read_records("rec.jsonl")

    def check_station(self, status, out, records, boards):
        """Every board's end in the summary under the header and in a result
        record, each log a new file named by the run's id."""
        self.assertEqual(status, 0)
        self.check_image(records[0])
        lines = out.splitlines()
        self.assertEqual(lines[0], "board\tstatus\tbytes\tcrc\tseconds")
        self.assertEqual(sorted(line.split("\t")[0] for line in lines[1:]), boards)
        results = self.results(records)
        self.assertEqual(sorted(results), boards)
        for result in results.values():
            self.assertEqual((result["status"], result["bytes"]), (0, 3000))
            name = result["log"].replace("\\", "/").rsplit("/", 1)[-1]
            parts = LOG_NAME.match(name)
            self.assertIsNotNone(parts, name)
            self.assertEqual(parts["run"], records[0]["run"])
            self.assertTrue(os.path.isfile(self.path("logs/" + name)), name)


class SerialRecords(RecordsCase):
    CORRUPT = "corrupt-read:read:1:0:0100"

    def test_a_single_burn_on_standard_output_carries_its_log_as_records(self):
        plain = Run(UART, ["--simulate", "burn", "fw.bin"], self.cwd)
        r = Run(UART, ["--simulate", "--json", "-", "burn", "fw.bin"], self.cwd)
        self.assertEqual(r.status, 0, r.err)
        records = self.records(r.out)
        crc = self.check_image(records[0])
        self.assertEqual(records[0]["program"], "uartprog-cli")
        self.assertEqual(records[0]["command"], "burn")
        logs = [x["text"] for x in records if x["record"] == "log"]
        # The log's own lines, and nothing but them: its CRC is the record's.
        self.assertEqual([STAGE_TIME.sub("#", t) for t in logs],
                         [STAGE_TIME.sub("#", t) for t in plain.out.splitlines()])
        self.assertIn("  read size =  3000, CRC16 = %s" % crc, logs)
        stages = [x["stage"] for x in records if x["record"] == "stage"]
        self.assertEqual(stages, ["erase", "program", "verify", "finalize"])
        result = self.results(records)["board-1"]
        self.assertEqual((result["status"], result["status_name"]), (0, "ok"))
        self.assertEqual(result["bytes"], 3000)
        self.assertEqual(result["info"], "QUELLARD ISP-V1.0 0000")
        self.assertEqual(records[-1], result)

    def test_a_failing_burn_to_a_file_leaves_its_standard_output_as_it_was(self):
        plain = Run(UART, ["--simulate", "--sim-fault", self.CORRUPT, "burn", "fw.bin"], self.cwd)
        r = Run(UART, ["--simulate", "--sim-fault", self.CORRUPT, "--json", "rec.jsonl", "burn",
                       "fw.bin"], self.cwd)
        self.assertEqual(r.status, 7, r.err)
        self.assertEqual(STAGE_TIME.sub("#", r.out), STAGE_TIME.sub("#", plain.out))
        records = self.read_records("rec.jsonl")
        failure = [x for x in records if x["record"] == "failure"]
        self.assertEqual(len(failure), 1)
        self.assertEqual((failure[0]["class"], failure[0]["stage"]), ("verify-mismatch", "verify"))
        self.assertEqual(self.results(records)["board-1"]["status"], r.status)

    def test_commands_without_an_image_and_an_image_that_cannot_be_read(self):
        info = Run(UART, ["--simulate", "--sim-info", "QUELLINE ISP-V1.0 0800", "--part",
                          "quelline", "--json", "-", "get-info"], self.cwd)
        self.assertEqual(info.status, 0, info.err)
        records = self.records(info.out)
        self.assertNotIn("image", records[0])
        self.assertEqual(records[0]["part"], "QUELLINE")
        self.assertEqual(self.results(records)["board-1"]["info"], "QUELLINE ISP-V1.0 0800")

        missing = Run(UART, ["--simulate", "--json", "-", "burn", "absent.bin"], self.cwd)
        self.assertEqual(missing.status, 2, missing.err)
        records = self.records(missing.out)
        self.assertEqual(records[0]["image"],
                         {"path": "absent.bin", "size": None, "sha256": None, "crc": None})
        self.assertEqual(self.results(records)["board-1"]["status_name"], "image-refused")

        # A production line refused before any board began: the load's lines
        # are records too, and the result is the run's, of no board.
        with open(self.path("large.bin"), "wb") as f:
            f.write(bytes(65537))
        line = Run(UART, ["--simulate", "--boards", "2", "--log-dir", "logs", "--json", "-",
                          "burn", "large.bin"], self.cwd)
        self.assertEqual(line.status, 2, line.err)
        records = self.records(line.out)
        self.assertEqual([x["text"] for x in records if x["record"] == "log"],
                         ["File size error !!"])
        self.assertEqual(records[0]["image"]["size"], 65537)
        self.assertEqual(list(self.results(records)), [None])
        self.assertEqual(self.results(records)[None]["status"], 2)
        self.assertFalse(os.path.exists(self.path("logs")))

    def test_a_production_line_with_faults_to_a_file_and_to_standard_output(self):
        line = ["--simulate", "--boards", "3", "--board-fault", "2:" + self.CORRUPT,
                "--board-fault", "3:no-reply:program:3", "--log-dir", "logs"]
        boards = ["board-1", "board-2", "board-3"]
        r = Run(UART, line + ["--json", "rec.jsonl", "burn", "fw.bin"], self.cwd)
        self.assertEqual(r.status, 7, r.err)
        records = self.read_records("rec.jsonl")
        self.check_image(records[0])
        self.assertEqual(records[0]["boards"], boards)
        self.assertEqual(records[0]["log_dir"], "logs")
        self.check_summary(r.out, records, r.status)
        self.check_logs(records, "logs")
        self.assertEqual(self.statuses_in_order(records, boards), r.status)
        failures = {x["board"]: x for x in records if x["record"] == "failure"}
        self.assertEqual(sorted(failures), ["board-2", "board-3"])
        self.assertEqual(failures["board-3"]["call"], "ISP_CMD_PROGRAM")
        self.assertEqual(failures["board-3"]["detail"], "ISP_ERR_TIMEOUT")
        self.assertIsInstance(failures["board-3"]["address"], int)
        # Each board's failure comes before its result.
        for board, failure in failures.items():
            result = self.results(records)[board]
            self.assertLess(records.index(failure), records.index(result))

        alone = Run(UART, line + ["--json", "-", "burn", "fw.bin"], self.cwd)
        self.assertEqual(alone.status, 7, alone.err)
        records = self.records(alone.out)  # the records alone: no summary
        self.assertEqual(sorted(self.results(records)), boards)
        self.check_logs(records, "logs")
        # The second run's logs beside the first's.
        self.assertEqual(len(os.listdir(self.path("logs"))), 6)

    def test_the_flash_commands_record_their_stage_bytes_and_failure(self):
        read = Run(UART, ["--simulate", "--json", "-", "read", "out.bin", "--length", "1024"],
                   self.cwd)
        self.assertEqual(read.status, 0, read.err)
        records = self.records(read.out)
        self.assertNotIn("image", records[0])
        self.assertEqual(records[0]["command"], "read")
        self.assertEqual([x["stage"] for x in records if x["record"] == "stage"], ["read"])
        self.assertEqual(self.results(records)["board-1"]["bytes"], 1024)
        self.assertEqual(os.path.getsize(self.path("out.bin")), 1024)

        blank = Run(UART, ["--simulate", "--json", "-", "blank-check", "--length", "512"],
                    self.cwd)
        self.assertEqual(blank.status, 0, blank.err)
        records = self.records(blank.out)
        self.assertEqual([x["stage"] for x in records if x["record"] == "stage"],
                         ["blank-check"])
        self.assertEqual(self.results(records)["board-1"]["bytes"], 512)

        # A blank chip differs from the image: the image is in the run record.
        verify = Run(UART, ["--simulate", "--json", "-", "verify", "fw.bin"], self.cwd)
        self.assertEqual(verify.status, 7, verify.err)
        records = self.records(verify.out)
        self.check_image(records[0])
        failure = next(x for x in records if x["record"] == "failure")
        self.assertEqual(failure["class"], "verify-mismatch")

        line = Run(UART, ["--simulate", "--boards", "2", "--board-fault", "2:no-reply:erase-chip:1",
                          "--log-dir", "logs", "--json", "rec.jsonl", "erase"], self.cwd)
        self.assertEqual(line.status, 6, line.err)
        records = self.read_records("rec.jsonl")
        self.assertNotIn("image", records[0])
        results = self.results(records)
        self.assertEqual((results["board-1"]["status"], results["board-1"]["bytes"]), (0, 65536))
        self.assertEqual(results["board-2"]["status_name"], "command-failed")
        self.assertEqual(next(x for x in records if x["record"] == "failure")["call"],
                         "ISP_CMD_ERASE_CHIP")

    def test_a_station_records_each_board_as_it_ends(self):
        if RUNNER:
            self.skipTest("stopped by SIGINT; the Windows stations have a test of their own")
        status, out, err, records = self.station(
            UART, ["--simulate", "--boards", "2", "--watch", "--log-dir", "logs", "--json",
                   "rec.jsonl", "burn", "fw.bin"], 2)
        self.check_station(status, out, records, ["board-1", "board-2"])

    def test_a_records_file_is_never_written_through_a_link(self):
        if RUNNER:
            self.skipTest("wine follows a Unix link as a file of its own; the Windows "
                          "program's opening is the log files' (BoardLogFile)")
        with open(self.path("elsewhere"), "w") as f:
            f.write("keep me")
        os.symlink(self.path("elsewhere"), self.path("rec.jsonl"))
        r = Run(UART, ["--simulate", "--json", "rec.jsonl", "sync"], self.cwd)
        self.assertEqual(r.status, 1)
        self.assertIn("uartprog-cli: --json: cannot write the records file rec.jsonl", r.err)
        self.assertEqual(r.out, "")
        with open(self.path("elsewhere")) as f:
            self.assertEqual(f.read(), "keep me")


    def test_a_listing_takes_no_records_and_an_empty_name_is_no_file(self):
        for args, said in ((["--json", "-", "list-ports"], "--json records a run on a chip"),
                           (["--simulate", "--json=", "sync"], "--json needs a value")):
            r = Run(UART, args, self.cwd)
            self.assertEqual(r.status, 1, r.err)
            self.assertIn("uartprog-cli: " + said, r.err)
            self.assertEqual(r.out, "")


    def test_records_that_cannot_be_written_are_status_10(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        for program, command in ((UART, "get-info"), (HID, "erase")):
            with open("/dev/full", "w") as full:
                done = subprocess.run(RUNNER + [program, "--simulate", "--json", "-", command],
                                      cwd=self.cwd, stdout=full, stderr=subprocess.PIPE,
                                      timeout=120)
            self.assertEqual(done.returncode, 10, done.stderr)
            self.assertIn(b"the records could not be written to standard output", done.stderr)


class HidRecords(RecordsCase):
    def test_a_listing_takes_no_records(self):
        for command in ("list", "count-chips"):
            r = Run(HID, ["--simulate", "--json", "-", command], self.cwd)
            self.assertEqual(r.status, 1, r.err)
            self.assertIn("hidprog-cli: --json records an operation on a chip: not " + command,
                          r.err)
            self.assertEqual(r.out, "")

    def open_crc(self):
        shown = Run(HID, ["--simulate", "open", "fw.bin"], self.cwd).out.strip()
        return shown.rstrip("h").strip().rjust(4, "0")

    def test_a_single_update_on_standard_output(self):
        r = Run(HID, ["--simulate", "--json", "-", "update", "fw.bin"], self.cwd)
        self.assertEqual(r.status, 0, r.err)
        records = self.records(r.out)
        self.assertEqual(self.check_image(records[0]), self.open_crc())
        self.assertEqual(records[0]["program"], "hidprog-cli")
        logs = [x["text"] for x in records if x["record"] == "log"]
        self.assertEqual(logs, ["ButtonAuto Function OK !"])
        stages = [x["stage"] for x in records if x["record"] == "stage"]
        self.assertEqual(stages, ["erase", "write", "verify", "first-word", "exit"])
        result = self.results(records)["board-1"]
        self.assertEqual((result["status"], result["bytes"]), (0, 3000))

    def test_a_command_without_an_image_and_a_failing_one(self):
        r = Run(HID, ["--simulate", "--json", "rec.jsonl", "erase"], self.cwd)
        self.assertEqual(r.status, 0, r.err)
        self.assertEqual(r.out, "MassErase Function OK !\n")
        records = self.read_records("rec.jsonl")
        self.assertNotIn("image", records[0])
        self.assertEqual(records[0]["command"], "erase")

        bad = Run(HID, ["--simulate", "--sim-fault", "corrupt-read:0100", "--json", "-", "update",
                        "fw.bin"], self.cwd)
        records = self.records(bad.out)
        self.assertEqual(bad.status, 7, bad.err)
        failure = next(x for x in records if x["record"] == "failure")
        self.assertEqual((failure["class"], failure["stage"], failure["address"]),
                         ("mismatch", "verify", 0x100))
        self.assertEqual(self.results(records)["board-1"]["status"], bad.status)

    def test_a_production_line_with_faults_to_a_file_and_to_standard_output(self):
        line = ["--simulate", "--boards", "3", "--all", "--board-fault", "2:vanish-after:40",
                "--board-fault", "3:corrupt-read:0100", "--log-dir", "logs"]
        boards = ["board-1", "board-2", "board-3"]
        r = Run(HID, line + ["--json", "rec.jsonl", "update", "fw.bin"], self.cwd)
        self.assertEqual(r.status, 3, r.err)
        records = self.read_records("rec.jsonl")
        self.assertEqual(self.check_image(records[0]), self.open_crc())
        self.check_summary(r.out, records, r.status)
        self.check_logs(records, "logs")
        self.assertEqual(self.statuses_in_order(records, boards), r.status)
        failures = {x["board"]: x for x in records if x["record"] == "failure"}
        self.assertEqual(failures["board-3"]["class"], "mismatch")
        self.assertEqual(failures["board-3"]["address"], 0x100)
        self.assertEqual(failures["board-2"]["stage"], "write")

        alone = Run(HID, line + ["--json", "-", "update", "fw.bin"], self.cwd)
        self.assertEqual(alone.status, 3, alone.err)
        records = self.records(alone.out)
        self.assertEqual(sorted(self.results(records)), boards)
        self.assertEqual(len(os.listdir(self.path("logs"))), 6)

    def test_a_station_records_each_board_as_it_ends(self):
        if RUNNER:
            self.skipTest("stopped by SIGINT; the Windows stations have a test of their own")
        status, out, err, records = self.station(
            HID, ["--simulate", "--boards", "2", "--all", "--watch", "--log-dir", "logs",
                  "--json", "rec.jsonl", "update", "fw.bin"], 2)
        self.check_station(status, out, records, ["board-1", "board-2"])


def main():
    global SCHEMA, UART, HID, RUNNER
    args = sys.argv[1:]
    if "--runner" in args:
        at = args.index("--runner")
        RUNNER = [args[at + 1]]
        del args[at:at + 2]
    if len(args) != 3:
        sys.exit(__doc__)
    SCHEMA, UART, HID = (os.path.abspath(a) for a in args)
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
