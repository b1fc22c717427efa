"""kovan-report's verdicts for machines: the JUnit XML of --junit read back
with junitparser, the JSON of --json, and the exit statuses of --strict,
each checked against what the workbook itself says; and the report files
written, replaced and refused as --output is."""

import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import time
import unittest

from junitparser import Error, Failure, JUnitXml, Skipped

from kovan_e2e import CLI, SAMPLES, SAMPLES_MISSING, ImportCase, read_workbook, record, result_file
from test_summary import INI, RUNS, sheet_verdict

MESSAGE = re.compile(r"(\d+) of (\d+) samples FAIL; worst (\d+\.\d) dB (above the limit|outside the band) at (\S+) s")

# What each run of RUNS is in the report: its class (the test's section in
# the parameter file) and, for a skipped one, the reason.
CLASSES = ["Aa2", "Aa2", "A8", "A9", "Bb2", "Ab2", "unidentified", "Aa2", "Aa2"]
REASONS = {
    "2Bb - no section": "no limit: g168spec.ini gives none for [Bb2]",
    "2Ab - zero": "NoRq: none of the 2 samples has a requirement",
    "Summary": "no limit: the test name matches no G.168 test",
}
NOT_APPLIED = "no limit: limits not applied (no --apply-spec)"
SECTIONS = ["Aa2", "Ab2", "Ba2", "Bb2", "Ca2", "Cb2", "Cc2", "A3", "Ba3", "Bb3", "C3", "A4", "A5", "A6", "A7",
            "A8", "A9", "B9", "C9", "A10", "B10", "C10", "D10", "A13", "B13", "A15", "B15"]


def levels(n):
    return [round(-6.0 - 0.05 * i, 2) for i in range(n)]


class ReportCase(ImportCase):
    def setUp(self):
        super().setUp()
        self.write("g168spec.ini", INI)

    def runs_file(self, name, runs):
        return self.write(name, result_file(1, [record(1, test, lv) for test, lv in runs]))

    def run_bytes(self, *args, **kw):
        """Runs the CLI; returns (code, stdout as bytes, stderr as text)."""
        done = subprocess.run([CLI, *args], cwd=self.dir, capture_output=True, timeout=120, **kw)
        return done.returncode, done.stdout, done.stderr.decode("latin-1")

    def junit(self, name):
        xml = JUnitXml.fromfile(self.path(name))
        return xml, list(xml)

    def json_file(self, name):
        with open(self.path(name), "rb") as f:
            return json.loads(f.read().decode("utf-8"))

    def check_suite(self, suite, workbook, applied=True):
        """A testsuite against the run sheets of its workbook, case by case:
        the name, the class, and a failure, a skip or nothing as the sheet's
        own columns judge the run."""
        cases = list(suite)
        sheets = workbook.worksheets[:len(cases)]
        self.assertEqual([c.name for c in cases], [ws.title for ws in sheets])
        # A new workbook's own sheets that no run took stay empty.
        for ws in workbook.worksheets[len(cases):]:
            self.assertRegex(ws.title, r"^Sheet\d$")
            self.assertIsNone(ws["A2"].value)
        counts = {"FAIL": 0, "skipped": 0}
        for case, ws in zip(cases, sheets):
            with self.subTest(sheet=ws.title):
                samples, fails, _, worst, worst_at, verdict = sheet_verdict(ws)
                results = case.result
                if verdict == "FAIL":
                    counts["FAIL"] += 1
                    self.assertEqual([type(r) for r in results], [Failure])
                    match = MESSAGE.fullmatch(results[0].message)
                    self.assertIsNotNone(match, results[0].message)
                    self.assertEqual(match.group(1, 2), (str(fails), str(samples)))
                    self.assertEqual(match.group(3), "%.1f" % worst)
                    self.assertAlmostEqual(float(match.group(5)), worst_at, places=5)
                    band = case.classname in ("A8", "A9", "B9", "C9")  # test 8 and the noise tests
                    self.assertEqual(match.group(4), "outside the band" if band else "above the limit")
                elif verdict == "PASS":
                    self.assertEqual(results, [])
                else:
                    counts["skipped"] += 1
                    self.assertEqual([type(r) for r in results], [Skipped])
                    expected = REASONS.get(ws.title, NOT_APPLIED) if applied else NOT_APPLIED
                    self.assertEqual(results[0].message, expected)
        self.assertEqual((suite.tests, suite.failures, suite.skipped, suite.errors),
                         (len(sheets), counts["FAIL"], counts["skipped"], 0))


class JUnit(ReportCase):
    def test_one_testcase_per_run_as_its_sheet_judges_it(self):
        self.runs_file("runs.csv", RUNS)
        rc, out, err = self.run_bytes("--apply-spec", "--junit", "runs.xml", "runs.csv")
        self.assertEqual((rc, out), (0, b""), err)
        xml, suites = self.junit("runs.xml")
        self.assertEqual([s.name for s in suites], ["runs.csv"])
        suite = suites[0]
        self.check_suite(suite, self.workbook("runs.xlsx"))
        self.assertEqual([c.classname for c in suite], CLASSES)
        self.assertEqual((suite.tests, suite.failures, suite.skipped), (9, 4, 3))
        self.assertEqual((xml.tests, xml.failures, xml.skipped, xml.errors), (9, 4, 3, 0))
        properties = {p.name: p.value for p in suite.properties()}
        self.assertEqual(properties, {"file": self.path("runs.csv"), "workbook": self.path("runs.xlsx")})
        # The first FAIL is a tie with the limit; the worst margin comes later.
        self.assertEqual(list(suite)[0].result[0].message,
                         "3 of 5 samples FAIL; worst 1.5 dB above the limit at 0.5 s")
        self.assertIn("JUnit report saved as %s.\n" % self.path("runs.xml"), err)

    def test_without_limits_every_run_is_skipped(self):
        self.runs_file("runs.csv", RUNS)
        rc, _, err = self.run_bytes("--junit", "runs.xml", "runs.csv")
        self.assertEqual(rc, 0, err)
        _, (suite,) = self.junit("runs.xml")
        self.check_suite(suite, self.workbook("runs.xlsx"), applied=False)
        self.assertEqual(suite.skipped, len(RUNS))

    def test_a_batch_has_a_testsuite_per_file_and_an_error_for_a_bad_one(self):
        os.mkdir(self.path("res"))
        self.runs_file("res/a.csv", RUNS[:3])
        self.runs_file("res/c.csv", RUNS[3:7])
        self.write("res/b.csv", "Date,Something else\n" + "x" * 80 + "\n")
        shutil.copy(self.path("g168spec.ini"), self.path("res/g168spec.ini"))
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                rc, out, err = self.run_bytes("-a", "-j", jobs, "--junit", "v.xml", "res")
                self.assertEqual((rc, out), (1, b""), err)
                self.assertEqual(err.splitlines()[-2:],
                                 ["JUnit report saved as %s." % self.path("v.xml"), "3 files: 2 imported, 1 failed"])
                xml, suites = self.junit("v.xml")
                self.assertEqual([s.name for s in suites], ["res/a.csv", "res/b.csv", "res/c.csv"])
                a, b, c = suites
                self.check_suite(a, self.workbook("res/a.xlsx"))
                self.check_suite(c, self.workbook("res/c.xlsx"))
                self.assertEqual((b.tests, b.failures, b.skipped, b.errors), (1, 0, 0, 1))
                (case,) = list(b)
                self.assertEqual((case.name, case.classname), ("import", "kovan-report"))
                self.assertEqual([type(r) for r in case.result], [Error])
                self.assertEqual(case.result[0].message,
                                 "ERROR! No applicable data found in file: " + self.path("res/b.csv"))
                self.assertEqual({p.name for p in b.properties()}, {"file"})
                self.assertEqual((xml.tests, xml.failures, xml.skipped, xml.errors),
                                 (3 + 1 + 4, 2, 3, 1))
                for name in ("a.xlsx", "c.xlsx"):
                    os.unlink(self.path("res/" + name))

    def test_a_child_that_dies_leaves_an_error_for_its_file(self):
        self.write("big.csv", result_file(1, [record(1, f"G.168(2007) 2Aa - run {i}", levels(693))
                                              for i in range(300)]))
        self.runs_file("small.csv", RUNS[:2])
        proc = subprocess.Popen([CLI, "-a", "-j", "1", "--junit", "v.xml", "--json", "v.json", "big.csv",
                                 "small.csv"], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        children = f"/proc/{proc.pid}/task/{proc.pid}/children"
        deadline = time.monotonic() + 60
        child = None
        while child is None and time.monotonic() < deadline:
            with open(children) as f:
                pids = f.read().split()
            child = int(pids[0]) if pids else None
        self.assertIsNotNone(child, "no import started")
        time.sleep(0.2)
        os.kill(child, signal.SIGKILL)
        out, err = proc.communicate(timeout=120)
        err = err.decode("latin-1")
        self.assertEqual((proc.returncode, out), (1, b""), err)
        self.assertIn("kovan-report: big.csv: Killed\n", err)
        self.assertNotIn("big.xlsx", os.listdir(self.dir))
        _, (big, small) = self.junit("v.xml")
        self.assertEqual((big.name, big.tests, big.errors), ("big.csv", 1, 1))
        self.assertEqual(list(big)[0].result[0].message, "Killed")
        self.check_suite(small, self.workbook("small.xlsx"))
        files = self.json_file("v.json")["files"]
        self.assertEqual([(f["file"], f["imported"], f["error"], f["workbook"], f["runs"]) for f in files[:1]],
                         [("big.csv", False, "Killed", None, [])])
        self.assertEqual(len(files[1]["runs"]), 2)


class Texts(ReportCase):
    """File and test names with markup, quotes, control characters and
    Latin-1 bytes: the JUnit document stays well-formed, the JSON valid
    UTF-8, and both read back as the names the workbook shows."""

    def test_names_survive_both_formats(self):
        name = b"R&D <x> \"q\" 'a' \x01bell\x07 caf\xe9.csv"
        test = "G.168(2007) 2Aa - \"quoted\" & <tagged> caf\xe9\t"
        with open(os.path.join(os.fsencode(self.dir), name), "wb") as f:
            f.write(result_file(1, [record(1, test, [-25, -19])]).encode("latin-1"))
        rc, out, err = self.run_bytes("-a", "--junit", "v.xml", "--json", "-", name)
        self.assertEqual(rc, 0, err)
        with open(os.path.join(os.fsencode(self.dir), name[:-4] + b".xlsx"), "rb") as f:
            sheet = read_workbook(f).worksheets[0].title
        _, (suite,) = self.junit("v.xml")
        self.assertEqual(suite.name, "R&D <x> \"q\" 'a' bell caf\u00e9.csv")
        self.assertEqual([c.name for c in suite], [sheet])
        document = json.loads(out.decode("utf-8"))
        (entry,) = document["files"]
        self.assertEqual(entry["file"], "R&D <x> \"q\" 'a' \x01bell\x07 caf\u00e9.csv")
        self.assertEqual(entry["runs"][0]["testName"], test.replace("\xe9", "\u00e9"))
        self.assertEqual(entry["runs"][0]["sheet"], sheet)


class Json(ReportCase):
    def summary_rows(self, wb):
        """The Summary sheet's table as dicts by heading."""
        ws = wb.worksheets[0]
        headings = [c.value for c in ws[2]]
        return [dict(zip(headings, (c.value for c in row))) for row in ws.iter_rows(min_row=3) if row[0].value]

    def test_the_numbers_are_those_of_the_summary_sheet(self):
        self.runs_file("runs.csv", RUNS)
        rc, out, err = self.run_bytes("-a", "-s", "--json", "runs.json", "runs.csv")
        self.assertEqual((rc, out), (0, b""), err)
        with open(self.path("runs.json"), "rb") as f:
            text = f.read().decode("utf-8")
        document = json.loads(text)
        self.assertEqual(json.loads(json.dumps(document)), document)
        (entry,) = document["files"]
        self.assertEqual({k: v for k, v in entry.items() if k != "runs"},
                         {"file": "runs.csv", "path": self.path("runs.csv"), "workbook": self.path("runs.xlsx"),
                          "imported": True, "error": None})
        rows = self.summary_rows(self.workbook("runs.xlsx"))
        self.assertEqual(len(entry["runs"]), len(rows))
        # The workbook keeps 16 significant digits of a number, the JSON
        # every digit: rounded to 16, each is the sheet's.
        same = lambda number: None if number is None else float("%.16g" % number)
        for run, row, section in zip(entry["runs"], rows, CLASSES):
            with self.subTest(sheet=row["Sheet Name"]):
                self.assertEqual(run["sheet"], row["Sheet Name"])
                self.assertEqual(run["testName"], row["Test Name"])
                self.assertEqual(run["section"], None if section == "unidentified" else section)
                self.assertEqual(run["testIndex"], None if section == "unidentified" else SECTIONS.index(section))
                self.assertEqual(run["samples"], row["Samples"])
                self.assertEqual(run["limitSource"], row["Limit Source"])
                self.assertEqual(run["failCount"], row["FAIL Count"])
                self.assertEqual(same(run["firstFailTime"]), row["First FAIL(sec)"])
                self.assertEqual(same(run["worstMargin"]), row["Worst Margin(dB)"])
                self.assertEqual(same(run["worstMarginTime"]), row["Worst Margin At(sec)"])
                self.assertEqual(run["verdict"], row["Verdict"])
                judged = run["passCount"] + run["failCount"] + run["noRqCount"]
                self.assertEqual(judged, 0 if run["verdict"] == "no limit" else run["samples"])

    def test_standard_output_holds_the_document_alone(self):
        self.runs_file("a.csv", RUNS[:2])
        self.runs_file("b.csv", RUNS[2:4])
        rc, out, err = self.run_bytes("-a", "--json", "-", "a.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual([f["file"] for f in json.loads(out)["files"]], ["a.csv"])
        self.assertEqual(err, "Validating result file.\nFile valid, processing data.\n"
                              "Workbook saved as %s.\n2 runs: 1 PASS, 1 FAIL, 0 NoRq, 0 no limit\n"
                              "Result file processing complete.\n" % self.path("a.xlsx"))
        rc, out, err = self.run_bytes("-a", "-j", "2", "--json", "-", "a.csv", "b.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual([f["file"] for f in json.loads(out)["files"]], ["a.csv", "b.csv"])
        self.assertEqual(err.splitlines()[-1], "2 files: 2 imported, 0 failed")
        self.assertNotIn("JSON report saved", err)
        # The JUnit document may go there instead.
        rc, out, err = self.run_bytes("-a", "-q", "--junit", "-", "--json", "v.json", "a.csv")
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\n<testsuites'), out)
        self.assertEqual(self.json_file("v.json")["files"][0]["workbook"], self.path("a (3).xlsx"))

    def test_a_failed_file_has_its_error_and_the_runs_it_wrote(self):
        self.write("bad.csv", "x" * 70)
        self.runs_file("broken.csv", [("G.168(2007) 2Aa - good", [-30, -25]), ("G.168(2007) what?", [-30])])
        rc, out, err = self.run_bytes("-a", "-j", "1", "--json", "-", "bad.csv", "broken.csv")
        self.assertEqual(rc, 1, err)
        bad, broken = json.loads(out)["files"]
        self.assertEqual((bad["imported"], bad["workbook"], bad["runs"]), (False, None, []))
        self.assertEqual(bad["error"], "ERROR! %s is not a valid test file" % self.path("bad.csv"))
        self.assertEqual((broken["imported"], broken["workbook"]), (False, self.path("broken.xlsx")))
        self.assertIn("must not contain", broken["error"])
        self.assertEqual([r["sheet"] for r in broken["runs"]], ["2Aa - good"])


class Strict(ReportCase):
    def test_exit_statuses(self):
        self.runs_file("pass.csv", [RUNS[1]])
        self.runs_file("fail.csv", [RUNS[0], RUNS[1]])
        self.write("bad.csv", "x" * 80)
        cases = [
            (["-a", "--strict", "pass.csv"], 0),
            (["-a", "--strict", "fail.csv"], 3),
            (["-a", "--strict", "pass.csv", "fail.csv"], 3),
            (["-a", "--strict", "-j", "1", "fail.csv", "bad.csv"], 1),
            (["-a", "--strict", "-j", "2", "fail.csv", "pass.csv", "missing.csv"], 1),
            (["-a", "pass.csv", "fail.csv"], 0),
            (["-a", "fail.csv"], 0),
            (["-a", "--junit", "v.xml", "fail.csv"], 0),
            (["--strict", "fail.csv"], 2),
            (["-a", "--strict", "fail.csv", "n" * 5000 + ".csv"], 2),
            (["-a", "--strict", "--junit", "out.xlsx", "-o", "out.xlsx", "fail.csv"], 2),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_bytes(*args)
                self.assertEqual((rc, out), (expected, b""), err)
        self.assertIn("kovan-report: --strict needs --apply-spec", self.run_bytes("--strict", "fail.csv")[2])

    def test_a_report_never_replaces_a_workbook_of_the_run(self):
        """Nor does a report that cannot be written pass for a FAIL: it
        fails the run."""
        self.runs_file("fail.csv", [RUNS[0]])
        rc, _, err = self.run_bytes("-a", "--strict", "--junit", "fail.xlsx", "fail.csv")
        self.assertEqual(rc, 1, err)
        self.assertIn("kovan-report: Cannot save the JUnit report as %s: it is a workbook saved by this run\n"
                      % self.path("fail.xlsx"), err)
        self.assertEqual(self.workbook("fail.xlsx").sheetnames[0], "2Aa - fails")


class ReportFiles(ReportCase):
    """The report files are saved as --output is: replaced atomically, through
    their links, keeping their mode; and refused before any import when
    they cannot take a report."""

    def listing(self):
        return sorted(os.listdir(self.dir))

    def test_replaced_through_links_keeping_the_mode(self):
        self.runs_file("r.csv", [RUNS[0]])
        self.write("private.xml", "old")
        os.chmod(self.path("private.xml"), 0o600)
        os.mkdir(self.path("real"))
        self.write("real/v.json", "old")
        os.symlink("real/v.json", self.path("link.json"))
        os.symlink("created.xml", self.path("dangling.xml"))
        old = os.umask(0o027)
        try:
            for junit, json_name in (("private.xml", "link.json"), ("dangling.xml", "new.json")):
                rc, out, err = self.run_bytes("-a", "--junit", junit, "--json", json_name, "r.csv")
                self.assertEqual((rc, out), (0, b""), err)
        finally:
            os.umask(old)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("private.xml")).st_mode), 0o600)
        self.assertEqual(self.junit("private.xml")[1][0].name, "r.csv")
        self.assertTrue(os.path.islink(self.path("link.json")))
        self.assertEqual(os.readlink(self.path("link.json")), "real/v.json")
        self.assertEqual(self.json_file("real/v.json")["files"][0]["file"], "r.csv")
        self.assertTrue(os.path.islink(self.path("dangling.xml")))
        self.assertEqual(self.junit("created.xml")[1][0].name, "r.csv")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new.json")).st_mode), 0o640)
        self.assertEqual(self.listing(), ["created.xml", "dangling.xml", "g168spec.ini", "link.json", "new.json",
                                          "private.xml", "r (2).xlsx", "r.csv", "r.xlsx", "real"])
        self.assertEqual(os.listdir(self.path("real")), ["v.json"])

    def snapshot(self):
        entries = {}
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                st = os.lstat(os.path.join(root, name))
                entries[os.path.relpath(os.path.join(root, name), self.dir)] = (st.st_mode, st.st_ino, st.st_size,
                                                                                st.st_mtime_ns)
        return entries

    def test_refused_before_any_import_and_nothing_touched(self):
        self.runs_file("in.csv", [RUNS[0]])
        os.mkdir(self.path("folder"))
        os.link(self.path("in.csv"), self.path("hard.xml"))
        os.symlink("in.csv", self.path("link.xml"))
        os.mkfifo(self.path("fifo.json"))
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(self.path("sock.xml"))
        self.write("out.xlsx", "the user's own")
        os.symlink("out.xlsx", self.path("out-link.xml"))
        junit, json_ = "the JUnit report", "the JSON report"
        over = lambda why, what: "%s; refusing to write %s over it" % (why, what)
        cases = [
            (["--junit", "folder"], "folder", "Is a directory"),
            (["--json", "new/"], "new/", "Is a directory"),
            (["--junit", "missing/v.xml"], "missing/v.xml", "No such file or directory"),
            (["--json", "in.csv/v.json"], "in.csv/v.json", "Not a directory"),
            (["--json", "fifo.json"], "fifo.json", over("not a regular file", json_)),
            (["--junit", "sock.xml"], "sock.xml", over("not a regular file", junit)),
            (["--junit", "in.csv"], "in.csv", over("is the result file", junit)),
            (["--json", "./in.csv"], "./in.csv", over("is the result file", json_)),
            (["--junit", "hard.xml"], "hard.xml", over("is the result file", junit)),
            (["--json", "link.xml"], "link.xml", over("is the result file", json_)),
            (["-o", "out.xlsx", "--junit", "out.xlsx"], "out.xlsx", over("is the --output workbook", junit)),
            (["-o", "out.xlsx", "--json", "out-link.xml"], "out-link.xml", over("is the --output workbook", json_)),
            (["-o", "new.xlsx", "--json", "folder/../new.xlsx"], "folder/../new.xlsx",
             over("is the --output workbook", json_)),
            (["--junit", "v.xml", "--json", "folder/../v.xml"], "folder/../v.xml", over("is the --junit file", json_)),
        ]
        before = self.snapshot()
        for args, name, reason in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_bytes("-a", *args, "in.csv")
                self.assertEqual((rc, out), (2, b""))
                self.assertEqual(err, "kovan-report: %s: %s\n" % (name, reason))
                self.assertEqual(self.snapshot(), before)
        rc, out, err = self.run_bytes("--junit", "-", "--json", "-", "in.csv")
        self.assertEqual((rc, out), (2, b""))
        self.assertEqual(err, "kovan-report: --junit and --json cannot both write to standard output\n"
                              "Try 'kovan-report --help'.\n")
        for option in ("--junit", "--json"):
            rc, _, err = self.run_bytes(option + "=", "in.csv")
            self.assertEqual((rc, err.splitlines()[0]), (2, "kovan-report: option '%s' requires an argument" % option))
        self.assertEqual(self.snapshot(), before)


@unittest.skipUnless(os.path.isdir(SAMPLES), SAMPLES_MISSING)
class ReportSamples(ReportCase):
    def test_the_sample_suites(self):
        for layout in (1, 2):
            folder = os.path.join(SAMPLES, f"layout{layout}")
            os.mkdir(self.path(f"l{layout}"))
            for name in os.listdir(folder):
                shutil.copy(os.path.join(folder, name), self.path(f"l{layout}/{name}"))
        rc, out, err = self.run_bytes("-a", "--strict", "--junit", "v.xml", "--json", "v.json", "l1", "l2")
        self.assertEqual((rc, out), (3, b""), err)
        _, suites = self.junit("v.xml")
        self.assertEqual([s.name for s in suites], ["l1/suite-l1.csv", "l2/suite-l2.csv"])
        for suite, layout, runs, fails in zip(suites, (1, 2), (30, 27), (29, 26)):
            with self.subTest(layout=layout):
                self.check_suite(suite, self.workbook(f"l{layout}/suite-l{layout}.xlsx"))
                self.assertEqual((suite.tests, suite.failures), (runs, fails))
        self.assertEqual([c.classname for c in suites[1]], SECTIONS)
        files = self.json_file("v.json")["files"]
        self.assertEqual([len(f["runs"]) for f in files], [30, 27])
        self.assertEqual([r["section"] for r in files[1]["runs"]], SECTIONS)


if __name__ == "__main__":
    unittest.main()
