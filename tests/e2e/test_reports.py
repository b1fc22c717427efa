"""kovan-report's verdicts for machines: the JUnit XML of --junit read back
with junitparser, the JSON of --json, and the exit statuses of --strict,
each checked against what the workbook itself says; and the report files
written, replaced and refused as --output is."""

import datetime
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

from kovan_e2e import CLI, FACTS, SAMPLES, SAMPLES_MISSING, ImportCase, read_workbook, record, result_file
from test_summary import INI, RUNS, sheet_verdict

MESSAGE = re.compile(r"(\d+) of (\d+) samples FAIL; worst (?:(\d+\.\d\d) dB (above the limit|outside the band)"
                     r"|(at the limit|at the band's edge)) at (\S+) s")

# What each run of RUNS is in the report: its class (the test's short name
# without dots) and, for a skipped one, the reason.
CLASSES = ["2Aa", "2Aa", "8", "Noise-Pt 1", "2Bb", "2Ab", "unidentified", "2Aa", "2Aa"]
RUN_SECTIONS = ["Aa2", "Aa2", "A8", "A9", "Bb2", "Ab2", "unidentified", "Aa2", "Aa2"]  # in the parameter file
BAND_CLASSES = ("8", "Noise-Pt 1", "Noise-Pt 2", "Noise-Pt 3")
REASONS = {
    "2Bb - no section": "no limit: Error! Bb2 spec not found",
    "2Ab - zero": "NoRq: none of the 2 samples has a requirement",
    "Summary": "no limit: Test Spec name not found",
}
NOT_APPLIED = "no limit: limits not applied"
SECTIONS = ["Aa2", "Ab2", "Ba2", "Bb2", "Ca2", "Cb2", "Cc2", "A3", "Ba3", "Bb3", "C3", "A4", "A5", "A6", "A7",
            "A8", "A9", "B9", "C9", "A10", "B10", "C10", "D10", "A13", "B13", "A15", "B15"]
# The class of each test's runs, in the order of SECTIONS.
TEST_CLASSES = dict(zip(SECTIONS, [
    "2Aa", "2Ab", "2Ba", "2Bb", "2Ca", "2Cb", "2Cc", "3A", "3Ba", "3Bb", "3C", "4", "5", "6", "7", "8",
    "Noise-Pt 1", "Noise-Pt 2", "Noise-Pt 3", "Fax: Caller Side w/NLP", "Fax: Caller Side w/o NLP",
    "Fax: Called Side w/NLP", "Fax: Called Side w/o NLP", "13A - GSMFR", "13B - GSMFR", "15A", "15B"]))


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
        """A testsuite against the run sheets of its workbook, case by case,
        in sheet order: a name of its own (the run's identity), the class,
        and a failure, a skip or nothing as the sheet's own columns judge the
        run."""
        cases = list(suite)
        sheets = workbook.worksheets[:len(cases)]
        self.assertEqual(len({c.name for c in cases}), len(cases), [c.name for c in cases])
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
                    # To the 0.01 dB of the Summary, "at the limit" for 0.00.
                    band = case.classname.rsplit(".", 1)[1] in BAND_CLASSES
                    if "%.2f" % worst == "0.00":
                        self.assertEqual(match.group(5), "at the band's edge" if band else "at the limit")
                    else:
                        self.assertEqual(match.group(3), "%.2f" % worst)
                        self.assertEqual(match.group(4), "outside the band" if band else "above the limit")
                    self.assertAlmostEqual(float(match.group(6)), worst_at, places=5)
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
        self.assertEqual([c.classname for c in suite], ["runs." + c for c in CLASSES])
        self.assertEqual((suite.tests, suite.failures, suite.skipped), (9, 4, 3))
        self.assertEqual((xml.tests, xml.failures, xml.skipped, xml.errors), (9, 4, 3, 0))
        properties = {p.name: p.value for p in suite.properties()}
        self.assertEqual(properties, {"file": self.path("runs.csv"), "workbook": self.path("runs.xlsx")})
        # The first FAIL is a tie with the limit; the worst margin comes later.
        self.assertEqual(list(suite)[0].result[0].message,
                         "3 of 5 samples FAIL; worst 1.50 dB above the limit at 0.5 s")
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
                self.assertEqual((case.name, case.classname), ("import", "b"))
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
        # Killed as soon as it is seen: on a fast machine the 300 runs are
        # imported within a fifth of a second, so no pause is safe.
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


# The schema Jenkins' xUnit plugin validates JUnit reports with, beside the
# sample files; the test that uses it skips without it.
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(SAMPLES)), "junit-schema", "junit-10.xsd")
ISO_UTC = "%Y-%m-%dT%H:%M:%SZ"


class CiServers(ReportCase):
    """The JUnit report as CI servers key and show it: classes unique across
    the files of a batch, times and timestamps, failure bodies."""

    def batch(self):
        """Two files of the same stem in two folders, a third, and one that
        is no result file; returns (exit status, stderr, start, end)."""
        for folder in ("l1", "l2"):
            os.mkdir(self.path(folder))
            shutil.copy(self.path("g168spec.ini"), self.path(folder))
        self.runs_file("l1/runs.csv", RUNS)
        self.runs_file("l2/runs.csv", RUNS[:4])
        self.runs_file("other.csv", [("G.168(2007) 2Aa - fails", [-19] * 30)])
        self.write("bad.csv", "x" * 80)
        start = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        rc, out, err = self.run_bytes("-a", "-j", "2", "--junit", "v.xml", "l1/runs.csv", "l2/runs.csv",
                                      "other.csv", "bad.csv")
        end = datetime.datetime.now(datetime.timezone.utc)
        self.assertEqual(out, b"", err)
        return rc, err, start, end

    def test_a_batch_report_keys_every_case_apart(self):
        rc, err, start, end = self.batch()
        self.assertEqual(rc, 1, err)
        xml, suites = self.junit("v.xml")
        self.assertEqual([s.name for s in suites], ["l1/runs.csv", "l2/runs.csv", "other.csv", "bad.csv"])
        pairs = [(c.classname, c.name) for s in suites for c in s]
        self.assertEqual(len(pairs), len(set(pairs)), pairs)
        self.assertEqual({c.rsplit(".", 1)[0] for c, _ in pairs}, {"runs", "runs-2", "other", "bad"})
        self.assertEqual(pairs[-1], ("bad", "import"))
        for suite in suites:
            with self.subTest(suite=suite.name):
                stamp = datetime.datetime.strptime(suite.timestamp, ISO_UTC).replace(tzinfo=datetime.timezone.utc)
                self.assertTrue(start <= stamp <= end, (start, stamp, end))
                self.assertEqual(suite.hostname, socket.gethostname())
                self.assertGreaterEqual(float(suite.time), 0.0)
                self.assertLess(float(suite.time), (end - start).total_seconds() + 1)
                for case in suite:
                    self.assertGreaterEqual(float(case.time), 0.0)
        self.assertIsNone(xml._elem.get("skipped"))

    def test_a_failure_body_names_the_worst_and_the_failing_samples(self):
        self.batch()
        _, suites = self.junit("v.xml")
        wb = self.workbook("l1/runs.xlsx")
        (l1,) = [s for s in suites if s.name == "l1/runs.csv"]
        checked = 0
        # The cases are in the order of the sheets.
        for case, ws in zip(l1, wb.worksheets):
            if not case.result or not isinstance(case.result[0], Failure):
                continue
            with self.subTest(sheet=ws.title):
                samples, fails, _, worst, worst_at, _ = sheet_verdict(ws)
                failing = [ws.cell(row=r, column=1).value for r in range(2, samples + 2)
                           if ws.cell(row=r, column=5).value == "FAIL"]
                lines = case.result[0].text.splitlines()
                self.assertEqual(lines[0], f"{fails} of {samples} samples FAIL")
                match = re.fullmatch(r"worst: (?:(\d+\.\d\d) dB (?:above the limit|outside the band)|at the limit"
                                     r"|at the band's edge) at (\S+) s "
                                     r"\(level (\S+) dB, (limit \S+|band \S+ to \S+) dB\)", lines[1])
                self.assertIsNotNone(match, lines[1])
                self.assertEqual(float(match.group(1) or 0), round(worst, 2))
                self.assertRegex(match.group(2), r"^\d+(\.\d)?$")  # to the interval's 0.1 s, no noise
                self.assertEqual(float(match.group(2)), round(worst_at, 1))
                row = 1 + round(worst_at / 0.1)
                self.assertEqual(float(match.group(3)), ws.cell(row=row, column=2).value)
                self.assertEqual(lines[2], "failing samples at (s): " + ", ".join("%g" % t for t in failing))
                checked += 1
        self.assertEqual(checked, 4)
        # More than 20 failing samples: the first 20, then how many more.
        (case,) = list(next(s for s in suites if s.name == "other.csv"))
        self.assertTrue(case.result[0].text.endswith(
            "failing samples at (s): " + ", ".join("%g" % (0.1 * i) for i in range(1, 21)) + " and 10 more\n"))

    @unittest.skipUnless(os.path.isfile(SCHEMA), f"the JUnit schema is not at {SCHEMA}")
    def test_the_report_validates_against_the_xunit_schema(self):
        self.batch()
        self.runs_file("alone.csv", RUNS)
        self.assertEqual(self.run_bytes("--junit", "off.xml", "alone.csv")[0], 0)
        for name in ("v.xml", "off.xml"):
            with self.subTest(report=name):
                done = subprocess.run(["xmllint", "--noout", "--schema", SCHEMA, self.path(name)],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)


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
        document = json.loads(out.decode("utf-8"))
        (entry,) = document["files"]
        self.assertEqual([c.name for c in suite], [entry["runs"][0]["identity"]["name"]])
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
        self.assertEqual({k: v for k, v in entry.items() if k not in ("runs", "started", "seconds", "totals")},
                         {"file": "runs.csv", "relativePath": "runs.csv", "path": self.path("runs.csv"),
                          "workbook": self.path("runs.xlsx"),
                          "imported": True, "error": None})
        rows = self.summary_rows(self.workbook("runs.xlsx"))
        self.assertEqual(len(entry["runs"]), len(rows))
        # The workbook and the JSON both keep every digit of a number.
        same = lambda number: number
        for run, row, section in zip(entry["runs"], rows, RUN_SECTIONS):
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

    def test_each_noise_run_names_its_reference_and_where_it_came_from(self):
        """A batch imports every file as a window that has just started: the
        second file's Noise-Pt. 2 run is judged from the initial -40 dBm0,
        whatever the first file's Noise-Pt. 1 run set, and says so."""
        noise = lambda name, lsgen="-40": record(2, "G.168(2007) " + name, [-50.0] * 10,
                                                 conditions=("-20", lsgen, "1004", "1", "-6", "5"))
        self.write("first.csv", result_file(2, [noise("Noise-Pt. 2"), noise("Noise-Pt. 1", "-35"),
                                                noise("Noise-Pt. 3")]))
        self.write("second.csv", result_file(2, [noise("Noise-Pt. 2")]))
        rc, out, err = self.run_bytes("-a", "-s", "-j", "2", "--json", "n.json", "first.csv", "second.csv")
        self.assertEqual(rc, 0, err)
        first, second = self.json_file("n.json")["files"]
        initial = {"level": -40, "source": "initial", "file": None}
        self.assertEqual([run.get("noiseReference") for run in first["runs"]],
                         [initial, None, {"level": -35, "source": "this file", "file": None}])
        self.assertEqual([run.get("noiseReference") for run in second["runs"]], [initial])
        self.assertEqual([r["Noise Reference"] for r in self.summary_rows(self.workbook("first.xlsx"))],
                         ["-40 dBm0 (initial)", None, "-35 dBm0 (Noise-Pt. 1 of this file)"])
        self.assertEqual([r["Noise Reference"] for r in self.summary_rows(self.workbook("second.xlsx"))],
                         ["-40 dBm0 (initial)"])
        # The limits themselves: Noise-Pt. 2 10 dB under the reference, Noise-Pt. 3 at it, relative to L Rin.
        self.assertEqual(self.workbook("second.xlsx").worksheets[1]["C2"].value, -28)
        self.assertEqual(self.workbook("first.xlsx").worksheets[3]["C2"].value, -13)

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


class JsonContext(ReportCase):
    """What the JSON document says about the run that made it, the totals,
    and numbers without binary noise."""

    def test_program_time_options_and_totals(self):
        self.runs_file("a.csv", RUNS)
        os.mkdir(self.path("bare"))
        self.runs_file("bare/b.csv", RUNS[:2])
        self.write("bad.csv", "x" * 80)
        before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        rc, out, err = self.run_bytes("-a", "-s", "-j", "1", "--json", "v.json", "a.csv", "bare/b.csv", "bad.csv")
        after = datetime.datetime.now(datetime.timezone.utc)
        self.assertEqual(rc, 1, err)
        document = self.json_file("v.json")
        self.assertEqual(list(document)[:6], ["program", "version", "created", "hostname", "options", "totals"])
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")) as f:
            version = re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)
        self.assertEqual((document["program"], document["version"]), ("kovan-report", version))
        created = datetime.datetime.strptime(document["created"], ISO_UTC).replace(tzinfo=datetime.timezone.utc)
        self.assertTrue(before <= created <= after, (before, created, after))
        self.assertEqual(document["hostname"], socket.gethostname())
        self.assertEqual(document["options"], {"applySpec": True, "summary": True, "strict": False, "quiet": False,
                                               "jobs": 1, "output": None, "outputDir": None, "junit": None,
                                               "json": "v.json"})
        files = document["files"]
        overall = {"files": 3, "imported": 2, "failed": 1, "runs": 0, "pass": 0, "fail": 0, "noRq": 0,
                   "noLimit": 0, "missingLimit": 0}
        names = {"PASS": "pass", "FAIL": "fail", "NoRq": "noRq", "no limit": "noLimit"}
        for entry in files:
            with self.subTest(file=entry["file"]):
                totals = {"runs": len(entry["runs"]), "pass": 0, "fail": 0, "noRq": 0, "noLimit": 0,
                          "missingLimit": 0}
                for run in entry["runs"]:
                    totals[names[run["verdict"]]] += 1
                    totals["missingLimit"] += run["limitOutcome"] in (
                        "parameter file missing", "parameter file unreadable", "no section", "incomplete section")
                self.assertEqual(entry["totals"], totals)
                for key, value in totals.items():
                    overall[key] += value
                started = datetime.datetime.strptime(entry["started"], ISO_UTC).replace(tzinfo=datetime.timezone.utc)
                self.assertTrue(before <= started <= after)
                self.assertGreaterEqual(entry["seconds"], 0)
        self.assertEqual(document["totals"], overall)
        # b.csv has no parameter file beside it: both its runs lack a limit.
        self.assertEqual(files[1]["totals"]["missingLimit"], 2)
        self.assertEqual({r["reason"] for r in files[1]["runs"]}, {"g168spec.ini file not found"})

    def test_times_and_margins_without_binary_noise(self):
        # 0.1 * 3 is 0.30000000000000004 and -18.1 - -20 is 1.8999999999999986.
        runs = [("G.168(2007) 2Aa - x", [-30, -30, -18.1, -25, -19.3]),
                ("G.168(2007) 2Aa - y", [-30] * 6 + [-19.7]),
                ("G.168(2007) Noise-Pt. 1", [-41.7, -37.9, -40])]
        self.runs_file("n.csv", runs)
        self.runs_file("n5.csv", [])
        self.write("n5.csv", result_file(1, [record(1, t, lv, interval="0.05") for t, lv in runs]))
        rc, out, err = self.run_bytes("-a", "-s", "--json", "-", "n.csv")
        self.assertEqual(rc, 0, err)
        text = out.decode("utf-8")
        (entry,) = json.loads(text)["files"]
        self.assertEqual([(r["firstFailTime"], r["worstMargin"], r["worstMarginTime"]) for r in entry["runs"]],
                         [(0.3, 1.9, 0.3), (0.7, 0.3, 0.7), (0.2, 0.1, 0.2)])
        self.assertNotRegex(text, r"\d\.\d*0000000|\d\.\d*9999999")
        # The Summary sheet's cells are rounded the same way.
        ws = self.workbook("n.xlsx").worksheets[0]
        self.assertEqual([[ws.cell(row=r, column=k).value for k in (10, 11, 12)] for r in (3, 4, 5)],
                         [[0.3, 1.9, 0.3], [0.7, 0.3, 0.7], [0.2, 0.1, 0.2]])
        rc, out, err = self.run_bytes("-a", "--json", "-", "n5.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual([(r["firstFailTime"], r["worstMarginTime"]) for r in json.loads(out)["files"][0]["runs"]],
                         [(0.15, 0.15), (0.35, 0.35), (0.1, 0.1)])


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

    def test_a_run_without_the_limit_it_needs_is_no_pass(self):
        """A run whose limit the parameter file should give and does not
        makes --strict exit 3, with a line naming the file and the reason;
        an unknown test stays skipped."""
        os.mkdir(self.path("bare"))
        self.runs_file("bare/nofile.csv", [RUNS[1], RUNS[1]])
        self.runs_file("nosection.csv", [RUNS[1], RUNS[4]])
        self.runs_file("unknown.csv", [RUNS[1], RUNS[6]])
        os.mkdir(self.path("sub"))
        self.write("sub/g168spec.ini", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -20\nT1 = 100\n")
        self.runs_file("sub/incomplete.csv", [RUNS[1]])
        cases = [
            (["bare/nofile.csv"], 3, ["No limits: g168spec.ini not found in %s" % self.path("bare"),
                                      "kovan-report: bare/nofile.csv: no limit for 2 runs: g168spec.ini file not found"]),
            (["nosection.csv"], 3, ["kovan-report: nosection.csv: no limit for 1 run: Error! Bb2 spec not found"]),
            (["sub/incomplete.csv"], 3, ["kovan-report: sub/incomplete.csv: no limit for 1 run: Error! Aa2, L1 not found"]),
            (["unknown.csv"], 0, []),
            (["-j", "1", "unknown.csv", "bare/nofile.csv"], 3,
             ["bare/nofile.csv: No limits: g168spec.ini not found in %s" % self.path("bare"),
              "kovan-report: bare/nofile.csv: no limit for 2 runs: g168spec.ini file not found"]),
        ]
        for args, expected, lines in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_bytes("-a", "--strict", *args)
                self.assertEqual((rc, out), (expected, b""), err)
                for line in lines:
                    self.assertIn(line, err.splitlines())
                if not lines:
                    self.assertNotIn("no limit for", err)
                    self.assertNotIn("No limits", err)
                # Without --strict the same runs are only skipped.
                self.assertEqual(self.run_bytes("-a", *args)[0], 0)
        # The file missing is said without --strict too; the other reasons
        # are in the workbook, the reports and the Summary.
        self.assertIn("No limits: g168spec.ini not found in %s" % self.path("bare"),
                      self.run_bytes("-a", "bare/nofile.csv")[2].splitlines())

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
        for suite, layout in zip(suites, (1, 2)):
            with self.subTest(layout=layout):
                self.check_suite(suite, self.workbook(f"l{layout}/suite-l{layout}.xlsx"))
                self.assertEqual((suite.tests, suite.failures), (FACTS["runs"][layout], FACTS["fails"][layout]))
        self.assertEqual([c.classname for c in suites[1]],
                         ["suite-l2." + TEST_CLASSES[s] for s in FACTS["l2_sections"]])
        files = self.json_file("v.json")["files"]
        self.assertEqual([len(f["runs"]) for f in files], [FACTS["runs"][1], FACTS["runs"][2]])
        self.assertEqual([r["section"] for r in files[1]["runs"]], FACTS["l2_sections"])


if __name__ == "__main__":
    unittest.main()
