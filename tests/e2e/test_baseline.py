"""kovan-report --baseline: two builds of one suite, where one run goes from
PASS to FAIL, one from FAIL to PASS, one passes 3 dB closer to its limit
(worse), one is dropped and one added, read back from the JSON, the JUnit XML, the
Summary sheet (openpyxl), the charts' XML and the status lines; the exit
statuses of --strict=regressions; and the baselines that are refused."""

import json
import os
import re
import resource
import shutil
import subprocess

from junitparser import Failure, JUnitXml

from kovan_e2e import CLI, ImportCase, chart_of_sheet, chart_summary, record, result_file
from test_safety import sanitized_build

TEST = "G.168(2007) 2Aa - Convergence w/NLP"
SAMPLES = 30  # 0.1 s apart: the 2Aa limit (L Rin -20 dBm0, 5 ms delay) is -45 dB from 1.0 s on


def suite(runs):
    """A layout-2 result file of (channel, level) runs, each level held over
    every sample: -50 dB passes 5 dB inside the limit, -47 dB 2 dB inside,
    -44 dB fails 1 dB above it."""
    return result_file(2, [record(2, TEST, [level] * SAMPLES, channels=channel) for channel, level in runs])


# The earlier build, and this one in another order. Channel 8 runs twice:
# its first run passes and its second fails in both builds, so that only a
# match by occurrence finds them all "same".
BEFORE = [("1", -50), ("2", -44), ("3", -50), ("4", -50), ("6", -44), ("7", -50), ("8", -50), ("8", -44)]
NOW = [("8", -50), ("7", -50.5), ("5", -50), ("3", -47), ("2", -50), ("6", -44), ("8", -44), ("1", -44)]
# What each run of NOW is against BEFORE: (channel, occurrence) ->
# (baseline verdict, baseline worst margin, change).
EXPECTED = {
    ("8", 1): ("PASS", -5, "same"),
    ("7", 1): ("PASS", -5, "same"),  # 0.5 dB better, within the 1 dB tolerance
    ("5", 1): (None, None, "new"),
    ("3", 1): ("PASS", -5, "worse"),  # still passes, 3 dB worse: no regression
    ("2", 1): ("FAIL", 1, "fixed"),
    ("6", 1): ("FAIL", 1, "same"),  # a known FAIL
    ("8", 2): ("FAIL", 1, "same"),
    ("1", 1): ("PASS", -5, "regression"),  # PASS to FAIL
}
STATUS_LINE = "Against the baseline: 1 regression, 0 new failures, 1 missing, 1 worse, 1 fixed"
SUMMARY_BASELINE_HEADINGS = ["Baseline Verdict", "Baseline Worst Margin(dB)", "Change"]


class BaselineCase(ImportCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("old"))
        self.write("old/suite.csv", suite(BEFORE))
        self.write("suite.csv", suite(NOW))

    def json_of(self, *args):
        rc, out, err = self.run_cli("-a", "--json", "-", *args)
        return rc, json.loads(out) if out else None, err

    def changes(self, entry):
        return {(r["identity"]["channel"], r["identity"]["occurrence"]):
                (r["baseline"]["verdict"], r["baseline"]["worstMargin"], r["baseline"]["change"])
                for r in entry["runs"]}


class Changes(BaselineCase):
    def test_json_summary_status_line_and_strict_say_what_changed(self):
        rc, document, err = self.json_of("-s", "--baseline", "old/suite.csv", "suite.csv")
        self.assertEqual(rc, 0, err)
        (entry,) = document["files"]
        self.assertEqual(self.changes(entry), EXPECTED)
        self.assertEqual(entry["baseline"], "old/suite.csv")
        (missing,) = entry["missing"]
        self.assertEqual((missing["identity"]["channel"], missing["identity"]["occurrence"], missing["verdict"],
                          missing["worstMargin"]), ("4", 1, "PASS", -5))
        self.assertEqual(missing["identity"]["testIndex"], 0)
        self.assertEqual((missing["identity"]["lRin"], missing["identity"]["hybridDelay"]), ("-20", "5"))
        counts = {"regression": 1, "worse": 1, "fixed": 1, "better": 0, "same": 4, "new": 1, "missing": 1,
                  "newFailure": 0}
        for totals in (entry["totals"], document["totals"]):
            self.assertEqual({k: totals[k] for k in counts}, counts)
        self.assertEqual(document["options"]["baseline"], "old/suite.csv")
        self.assertEqual(document["options"]["tolerance"], 1)
        self.assertEqual(document["formatVersion"], 2)
        self.assertEqual(entry["relativePath"], "suite.csv")

        # The status lines: the pairing, then the changes after the totals.
        lines = err.splitlines()
        self.assertIn("Compared with the baseline old/suite.csv (8 runs).", lines)
        totals = lines.index("8 runs: 5 PASS, 3 FAIL, 0 NoRq, 0 no limit")
        self.assertEqual(lines[totals + 1], STATUS_LINE)

        # The Summary sheet: three more columns, the regressions in white on
        # dark red, the missing run after the runs with its identity.
        ws = self.workbook("suite.xlsx")["Summary"]
        headings = [c.value for c in ws[2]]
        self.assertEqual(headings[-3:], SUMMARY_BASELINE_HEADINGS)
        first = len(headings) - 3
        channel = headings.index("Channel(s)")
        seen = {}
        for row in range(3, 3 + len(NOW)):
            values = [ws.cell(row=row, column=first + k + 1).value for k in range(3)]
            ch = ws.cell(row=row, column=channel + 1).value
            seen[ch] = seen.get(ch, 0) + 1
            self.assertEqual(tuple(values), EXPECTED[(ch, seen[ch])], row)
            change = ws.cell(row=row, column=first + 3)
            if values[2] == "regression":
                self.assertEqual((change.fill.fgColor.rgb, change.font.color.rgb), ("FFC00000", "FFFFFFFF"))
            else:
                self.assertNotEqual(change.fill.fgColor.rgb, "FFC00000")
        self.assertIsNone(ws.cell(row=3 + len(NOW), column=1).value)
        self.assertIn("Missing now", ws.cell(row=4 + len(NOW), column=1).value)
        row = 5 + len(NOW)
        self.assertEqual(ws.cell(row=row, column=1).value, entry["missing"][0]["identity"]["name"])
        self.assertEqual(ws.cell(row=row, column=channel + 1).value, "4")
        self.assertEqual([ws.cell(row=row, column=first + k + 1).value for k in range(3)], ["PASS", -5, "missing"])

        # CI: 3 for a regression or a missing run, whatever the known FAILs.
        rc, out, err = self.run_cli("-a", "--strict=regressions", "--baseline", "old/suite.csv", "suite.csv")
        self.assertEqual(rc, 3, err)
        self.assertIn(STATUS_LINE, err)
        # Quiet, it still names them; --strict=worse names the drift too.
        names = {(r["identity"]["channel"], r["identity"]["occurrence"]): r["identity"]["name"] for r in entry["runs"]}
        gate = [
            f"kovan-report: suite.csv: regression: {names[('1', 1)]}: PASS at -5.00 dB in the baseline, now FAIL at "
            "1.00 dB",
            f"kovan-report: suite.csv: missing: {missing['identity']['name']}: PASS at -5.00 dB in the baseline",
        ]
        worse = (f"kovan-report: suite.csv: worse: {names[('3', 1)]}: PASS at -5.00 dB in the baseline, now PASS at "
                 "-2.00 dB")
        for strict, lines in (("regressions", gate), ("worse", gate + [worse])):
            rc, out, err = self.run_cli("-a", "-q", "--strict=" + strict, "--baseline", "old/suite.csv", "suite.csv")
            self.assertEqual(rc, 3, err)
            self.assertEqual(sorted(err.splitlines()), sorted(lines))

    def test_a_missing_run_keeps_its_columns_beside_a_noise_reference(self):
        # A Noise-Pt. 2 run names its noise reference in a column after
        # Reason: a missing run's baseline cells stay under their headings.
        noise = [record(2, "G.168(2007) Noise-Pt. 1", [-40] * 10, channels="1"),
                 record(2, "G.168(2007) Noise-Pt. 2", [-50] * 10, channels="2")]
        self.write("old/noise.csv", result_file(2, noise + [record(2, TEST, [-50] * SAMPLES, channels="9")]))
        self.write("noise.csv", result_file(2, noise))
        rc, out, err = self.run_cli("-a", "-s", "--baseline", "old/noise.csv", "noise.csv")
        self.assertEqual(rc, 0, err)
        ws = self.workbook("noise.xlsx")["Summary"]
        headings = [c.value for c in ws[2]]
        self.assertEqual(headings[-4:], ["Noise Reference"] + SUMMARY_BASELINE_HEADINGS)
        self.assertIsNotNone(ws.cell(row=4, column=len(headings) - 3).value)
        row = 5 + len(noise)
        self.assertEqual([ws.cell(row=row, column=k).value for k in range(len(headings) - 3, len(headings) + 1)],
                         [None, "PASS", -5, "missing"])

    def test_only_known_failures_pass_strict_regressions(self):
        # The earlier build again, in another order: its two FAILs are known.
        self.write("again.csv", suite(list(reversed(BEFORE[:6])) + BEFORE[6:]))
        rc, out, err = self.run_cli("-a", "--strict=regressions", "--baseline", "old/suite.csv", "again.csv")
        self.assertEqual(rc, 0, err)
        self.assertIn("Against the baseline: 0 regressions, 0 new failures, 0 missing, 0 worse, 0 fixed", err)
        rc, out, err = self.run_cli("-a", "--strict", "--baseline", "old/suite.csv", "again.csv")
        self.assertEqual(rc, 3, err)
        # A dropped run alone fails the gate too.
        self.write("fewer.csv", suite(BEFORE[1:]))
        rc, out, err = self.run_cli("-a", "--strict=regressions", "--baseline", "old/suite.csv", "fewer.csv")
        self.assertEqual(rc, 3, err)
        self.assertIn("Against the baseline: 0 regressions, 0 new failures, 1 missing, 0 worse, 0 fixed", err)

    def test_a_json_report_is_a_baseline_too(self):
        self.write("other.csv", suite([("9", -50)]))
        rc, out, err = self.run_cli("-a", "-q", "--json", "old.json", "old/suite.csv")
        self.assertEqual(rc, 0, err)
        rc, from_report, err = self.json_of("--baseline", "old.json", "suite.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.changes(from_report["files"][0]), EXPECTED)
        self.assertIn("Compared with the baseline old/suite.csv in old.json (8 runs).", err)
        # A report of format version 1, before relativePath, reads alike,
        # its files paired by their names.
        with open(self.path("old.json")) as f:
            old = json.load(f)
        old["formatVersion"] = 1
        for entry in old["files"]:
            del entry["relativePath"]
        old.pop("missingFiles", None)
        self.write("v1.json", json.dumps(old))
        rc, from_v1, err = self.json_of("--baseline", "v1.json", "suite.csv", "other.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.changes(from_v1["files"][0]), EXPECTED)
        self.assertEqual([r["baseline"]["change"] for r in from_v1["files"][1]["runs"]], ["new"])
        # A wider tolerance lets the 3 dB go; none makes the 0.5 dB better.
        rc, wide, err = self.json_of("--baseline", "old.json", "--tolerance=3.5", "suite.csv")
        self.assertEqual(self.changes(wide["files"][0])[("3", 1)][2], "same")
        rc, none, err = self.json_of("--baseline", "old.json", "--tolerance=0", "suite.csv")
        self.assertEqual(self.changes(none["files"][0])[("7", 1)][2], "better")

    def test_junit_names_are_the_identity_and_say_the_baseline(self):
        self.write("reordered.csv", suite(list(reversed(NOW[:6])) + NOW[6:]))
        names = {}
        for name in ("suite", "reordered"):
            rc, out, err = self.run_cli("-a", "--baseline", "old/suite.csv", "--junit", name + ".xml", name + ".csv")
            self.assertEqual(rc, 0, err)
            (suite_xml,) = list(JUnitXml.fromfile(self.path(name + ".xml")))
            names[name] = {c.name: c for c in suite_xml}
            self.assertEqual(len(names[name]), len(NOW) + 1)  # and the missing run
        self.assertEqual(set(names["suite"]), set(names["reordered"]))
        for case_name, case in names["suite"].items():
            other = names["reordered"][case_name]
            self.assertEqual([type(r) for r in case.result], [type(r) for r in other.result], case_name)
        # CI is told what the gate says: a failure for the regression and
        # the missing run, the known FAILs skipped, the fixed, worse and new
        # PASS runs passed with their change in system-out.
        kinds = {}
        for name, case in names["suite"].items():
            result = case.result[0] if case.result else None
            kinds[name] = (type(result).__name__ if result else "passed", result.type if result else None,
                           result.message if result else None, case.system_out)
        by_channel = lambda ch, occurrence=1: kinds[next(n for n in kinds if f" ch {ch} to " in n and
                                                         n.endswith(" #2") == (occurrence == 2))]
        self.assertEqual(by_channel("1")[:2], ("Failure", "regression"))
        self.assertIn("; a regression: PASS in the baseline, worst margin -5.00 dB", by_channel("1")[2])
        self.assertEqual(by_channel("4")[:3], ("Failure", "missing",
                                               "missing: not in this run; PASS in the baseline, worst margin -5.00 dB"))
        for ch, occurrence in (("6", 1), ("8", 2)):
            self.assertEqual(by_channel(ch, occurrence)[:3],
                             ("Skipped", None, "known failure: FAIL in the baseline too, worst 1.00 dB over the limit "
                                               "(was 1.00)"))
        self.assertEqual(by_channel("3"), ("passed", None, None,
                                           "worse: worst margin -2.00 dB, PASS in the baseline, worst margin -5.00 dB"))
        self.assertEqual(by_channel("2")[0], "passed")
        self.assertTrue(by_channel("2")[3].startswith("fixed: worst margin -5.00 dB, FAIL in the baseline"))
        self.assertEqual(by_channel("5"), ("passed", None, None, None))
        self.assertEqual(sum(k[0] == "Failure" for k in kinds.values()), 2)
        self.assertTrue(any(n.endswith(" ch 8 to ECAN 1 #2") for n in names["suite"]), list(names["suite"]))


class Inputs(BaselineCase):
    def test_folders_pair_by_relative_path(self):
        os.mkdir(self.path("new"))
        shutil.copy(self.path("suite.csv"), self.path("new/suite.csv"))
        self.write("new/other.csv", suite([("9", -50)]))
        self.write("old/gone.csv", suite([("9", -50)]))
        rc, document, err = self.json_of("-j", "2", "--baseline", "old", "new")
        self.assertEqual(rc, 0, err)
        other, paired = document["files"]
        self.assertEqual(self.changes(paired), EXPECTED)
        self.assertEqual(paired["baseline"], "old/suite.csv")
        self.assertEqual((other["baseline"], other["missing"]), (None, []))
        self.assertEqual([r["baseline"]["change"] for r in other["runs"]], ["new"])
        self.assertIn("new/other.csv: No baseline file of this name: every run is new.", err)
        self.assertIn("new/suite.csv: Compared with the baseline old/suite.csv (8 runs).", err)
        self.assertIn("new/suite.csv: " + STATUS_LINE, err)
        # old/gone.csv pairs with nothing: said, and its run is missing.
        self.assertIn("kovan-report: old/gone.csv: no result file pairs with this baseline file: its 1 run is "
                      "missing", err)
        self.assertEqual(err.splitlines()[-1], STATUS_LINE.replace("1 missing", "2 missing"))
        (gone,) = document["missingFiles"]
        self.assertEqual((gone["file"], gone["relativePath"]), ("old/gone.csv", "gone.csv"))
        self.assertEqual([m["identity"]["channel"] for m in gone["missing"]], ["9"])
        self.assertEqual(document["totals"]["missing"], 2)

    def test_an_unusable_baseline_stops_before_any_import(self):
        self.write("v3.json", json.dumps({"formatVersion": 3, "files": []}))
        self.write("old.json", json.dumps({"program": "kovan-report", "files": []}))
        self.write("broken.json", '{"formatVersion": 1, "files": [')
        self.write("empty.csv", "x" * 100)
        os.mkdir(self.path("nothing"))
        cases = [
            (["--baseline", "missing.csv"], "--baseline missing.csv: No such file or directory"),
            (["--baseline", "v3.json"], "a JSON report of format version 3, not 1 to 2"),
            (["--baseline", "old.json"], "a JSON report of format version none, not 1 to 2"),
            (["--baseline", "broken.json"], "not a JSON report of kovan-report"),
            (["--baseline", "empty.csv"], "No applicable data found"),
            (["--baseline", "nothing"], "no result files to compare with"),
            (["--strict=regressions"], "--strict=regressions needs --baseline"),
            (["--strict=all", "--baseline", "old/suite.csv"], "invalid argument 'all' for '--strict'"),
            (["--tolerance=-1", "--baseline", "old/suite.csv"], "invalid tolerance"),
            (["--tolerance=1"], "--tolerance needs --baseline"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_cli("-a", *args, "suite.csv")
                self.assertEqual(rc, 2, err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(self.path("suite.xlsx")))


class RunSheets(BaselineCase):
    def sheets(self, workbook):
        wb = self.workbook(workbook)
        return {ws.title: [[c.value for c in row] for row in ws.iter_rows()] for ws in wb.worksheets}

    def test_only_a_regression_gets_the_baselines_line(self):
        for name, args in (("plain", []), ("report", ["--baseline", "old.json"]),
                           ("file", ["--baseline", "old/suite.csv"])):
            if name == "report":
                self.run_cli("-a", "-q", "--json", "old.json", "old/suite.csv")
            rc, out, err = self.run_cli("-a", "-q", *args, "-o", name + ".xlsx", "suite.csv")
            self.assertEqual(rc, 0, err)
        plain, report, file = (self.sheets(n + ".xlsx") for n in ("plain", "report", "file"))
        # With a JSON baseline there are no earlier samples: no sheet changes.
        self.assertEqual(report, plain)
        regressed = []
        for number, title in enumerate(plain, start=1):
            chart_plain = chart_summary(chart_of_sheet(self.path("plain.xlsx"), number)[0])
            chart_report = chart_summary(chart_of_sheet(self.path("report.xlsx"), number)[0])
            chart_file = chart_summary(chart_of_sheet(self.path("file.xlsx"), number)[0])
            self.assertEqual(chart_report, chart_plain)
            if file[title] == plain[title]:
                self.assertEqual(chart_file, chart_plain, title)
                continue
            regressed.append(title)
            # Column K holds the baseline's levels; everything else is as it was.
            rows = file[title]
            self.assertEqual(rows[0][10], "Baseline Level(dB)")
            self.assertEqual([r[10] for r in rows[1:SAMPLES + 1]], [-50.0] * SAMPLES)
            width = len(plain[title][0])
            self.assertEqual([r[:width] for r in rows], plain[title])
            self.assertEqual({v for r in rows for v in r[width:10]}, {None})
            # The chart's series stay first; the baseline's comes last, in grey.
            self.assertEqual(chart_file["series"][:-1], chart_plain["series"])
            self.assertTrue(chart_file["series"][-1][1].endswith("!$K$2:$K$%d" % (SAMPLES + 1)))
            self.assertEqual(chart_file["fills"][-1][0], (None, "A6A6A6"))
            self.assertEqual(chart_file["fills"][:-1], chart_plain["fills"])
        self.assertEqual(len(regressed), 2, regressed)


class Hostile(BaselineCase):
    """What a hostile review of the baseline found, a row each: pairings
    that guessed, a baseline file ignored, a baseline's results replaced by
    a report, a JSON baseline that crashed, aborted or wrote raw controls to
    the terminal."""

    def run_limited(self, limit, *args):
        done = subprocess.run([CLI, *args], cwd=self.dir, capture_output=True, preexec_fn=limit, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def test_each_hostile_case_is_refused_or_reported(self):
        for row in (self.two_files_of_one_name_in_a_report, self.one_baseline_file_for_two_files,
                    self.a_baseline_file_that_pairs_with_nothing, self.outputs_on_the_baselines_results,
                    self.deep_nesting, self.out_of_memory, self.raw_controls):
            with self.subTest(row.__name__):
                row()

    def two_files_of_one_name_in_a_report(self):
        for folder in ("a", "b"):
            os.makedirs(self.path(folder), exist_ok=True)
        self.write("a/suite.csv", suite(BEFORE))
        self.write("b/suite.csv", suite(NOW))
        rc, out, err = self.run_cli("-a", "-q", "--json", "two.json", "a/suite.csv", "b/suite.csv")
        self.assertEqual(rc, 0, err)
        os.remove(self.path("b/suite.xlsx"))
        rc, out, err = self.run_cli("-a", "--baseline", "two.json", "b/suite.csv")
        self.assertEqual(rc, 2, err)
        self.assertIn("kovan-report: --baseline two.json: its files a/suite.csv in two.json and b/suite.csv in "
                      "two.json would both pair with b/suite.csv", err)
        self.assertFalse(os.path.exists(self.path("b/suite.xlsx")))

    def one_baseline_file_for_two_files(self):
        os.makedirs(self.path("c"), exist_ok=True)
        self.write("c/suite.csv", suite(NOW))
        rc, out, err = self.run_cli("-a", "--baseline", "old/suite.csv", "suite.csv", "c/suite.csv")
        self.assertEqual(rc, 2, err)
        self.assertIn("its file old/suite.csv would pair with two result files, suite.csv and c/suite.csv", err)

    def a_baseline_file_that_pairs_with_nothing(self):
        os.makedirs(self.path("night1"), exist_ok=True)
        os.makedirs(self.path("night2"), exist_ok=True)
        self.write("night1/suite.csv", suite(BEFORE))
        self.write("night1/other.csv", suite([("9", -50)]))
        self.write("night2/suite.csv", suite(BEFORE))
        rc, out, err = self.run_cli("-a", "--strict=regressions", "--junit", "n.xml", "--json", "n.json",
                                    "--baseline", "night1", "night2")
        self.assertEqual(rc, 3, err)
        self.assertIn("kovan-report: night1/other.csv: no result file pairs with this baseline file: its 1 run is "
                      "missing", err)
        self.assertIn("kovan-report: --baseline night1/other.csv: missing: 2Aa (L Rin -20, L Sgen -40, Freq 1004, "
                      "Hybrid 1/-6.9/5) ch 9 to ECAN 1: PASS at -5.00 dB in the baseline", err)
        with open(self.path("n.json")) as f:
            document = json.load(f)
        self.assertEqual([(m["file"], len(m["missing"])) for m in document["missingFiles"]],
                         [("night1/other.csv", 1)])
        suites = {s.name: s for s in JUnitXml.fromfile(self.path("n.xml"))}
        self.assertEqual(suites["night1/other.csv"].failures, 1)

    def outputs_on_the_baselines_results(self):
        os.symlink("old/suite.csv", self.path("link.csv"))
        with open(self.path("old/suite.csv"), "rb") as f:
            before = f.read()
        for option, what in (("-o", "the workbook"), ("--json", "the JSON report"), ("--junit", "the JUnit report"),
                             ("--html", "the HTML report")):
            for target in ("old/suite.csv", "link.csv"):
                rc, out, err = self.run_cli("-a", "--baseline", "old", option, target, "suite.csv")
                self.assertEqual(rc, 2, (option, err))
                self.assertIn(f"kovan-report: {target}: is a result file of the baseline; refusing to write {what} "
                              "over it", err)
        with open(self.path("old/suite.csv"), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(self.path("suite.xlsx")))

    def deep_nesting(self):
        # Deep where a member is written back into a message, and deep in
        # the files.
        for deep in ('{"formatVersion": ' + "[" * 80000 + "]" * 80000 + ', "files": []}',
                     '{"formatVersion": 1, "files": ' + "[" * 80000 + "]" * 80000 + "}"):
            self.write("deep.json", deep)
            rc, out, err = self.run_cli("-a", "--baseline", "deep.json", "suite.csv")
            self.assertEqual(rc, 2, err)
            self.assertIn("kovan-report: --baseline deep.json: nested deeper than 32 levels", err)
        # With a 1 MB stack as well, and objects in place of arrays.
        self.write("deep.json", '{"formatVersion": ' + '{"x": ' * 30000 + "1" + "}" * 30000 + ', "files": []}')
        stack = lambda: resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, 1 << 20))
        rc, out, err = self.run_limited(stack, "-a", "--baseline", "deep.json", "suite.csv")
        self.assertEqual(rc, 2, err)
        self.assertIn(b"nested deeper than 32 levels", err)

    def out_of_memory(self):
        if sanitized_build():
            return  # an address-space limit leaves no room for AddressSanitizer's shadow memory
        # A report whose one text is larger than what the limit leaves: the
        # text read whole, then the string the parser makes of it.
        self.write("huge.json", '{"formatVersion": 2, "created": "' + "x" * (96 << 20) + '", "files": []}')
        ends = set()
        for megabytes in (160, 224, 288):
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
            rc, out, err = self.run_limited(limit, "-a", "--baseline", "huge.json", "suite.csv")
            if rc == 127:  # the loader itself did not fit
                continue
            self.assertIn(rc, (0, 1), (megabytes, err))
            ends.add(rc)
            if rc == 1:
                self.assertEqual(err.strip().splitlines()[-1], b"kovan-report: out of memory")
        self.assertIn(1, ends)
        os.remove(self.path("huge.json"))

    def raw_controls(self):
        hostile = "\u001b[31mred\u0007\u009b2J"
        self.write("raw.json", json.dumps({"formatVersion": 1, "files": [{"file": hostile, "runs": [{}]}]}))
        rc, out, err = self.run_limited(None, "-a", "--baseline", "raw.json", "suite.csv")
        self.assertEqual(rc, 2, err)
        self.assertIn(b"a run without its identity", err)
        for raw in (b"\x1b", b"\x07", b"\xc2\x9b"):
            self.assertNotIn(raw, err)
        self.assertIn(b"\\033[31mred", err)


# Four nights of a 270-run suite that differ only by measurement noise: the
# runs more than 10 dB from their limit move by up to 3 dB either way, the
# others not at all. Channel numbers tell the runs apart, 90 of each of
# three tests whose limit (L Rin -20 dBm0, 5 ms delay) is -45 dB from 1.0 s
# on; a workbook takes at most 100 sheets of one test.
NIGHT_TESTS = ["G.168(2007) 2Aa - Convergence w/NLP", "G.168(2007) 2Ab - Convergence w/o NLP",
               "G.168(2007) 3C - Double talk"]
NIGHT_RUNS = ([(str(i), -43, False) for i in range(150)] +         # FAIL 2 dB over the limit
              [(str(i), -30, True) for i in range(150, 210)] +     # FAIL 15 dB over
              [(str(i), -75, True) for i in range(210, 250)] +     # PASS 30 dB inside
              [(str(i), -50, False) for i in range(250, 270)])     # PASS 5 dB inside
EXTRA_RUNS = [("x1", -50, False), ("x2", -50, False), ("x3", -50, False)]


def night_test(channel):
    """The test of a night's run: by its channel's number, 2Aa for others."""
    return NIGHT_TESTS[int(channel) % 3] if channel.isdigit() else NIGHT_TESTS[0]


def night_name(channel):
    """The identity's name of a night's run."""
    short = night_test(channel).split(" ")[1]
    return f"{short} (L Rin -20, L Sgen -40, Freq 1004, Hybrid 1/-6.9/5) ch {channel} to ECAN 1"


def night(seed, runs):
    """A result file of runs (channel, level, jittered), the jittered ones
    moved by one draw of up to 3 dB and a sample's noise of 0.2 dB."""
    import random
    draw = random.Random(seed)
    records = []
    for channel, level, jittered in runs:
        shift = draw.uniform(-2.8, 2.8) if jittered else 0.0
        samples = [round(level + shift + (draw.uniform(-0.2, 0.2) if jittered else 0.0), 2)
                   for _ in range(SAMPLES)]
        records.append(record(2, night_test(channel), samples, channels=channel))
    return result_file(2, records)


class Nights(ImportCase):
    def write_night(self, number, runs, extra=True):
        os.mkdir(self.path(f"night{number}"))
        self.write(f"night{number}/suite.csv", night(number, runs))
        if extra:
            self.write(f"night{number}/extra.csv", night(number, EXTRA_RUNS))

    def junit_cases(self, name):
        cases = {}
        for suite_xml in JUnitXml.fromfile(self.path(name)):
            for case in suite_xml:
                result = case.result[0] if case.result else None
                cases[(suite_xml.name, case.name)] = (type(result).__name__ if result else "passed",
                                                       result.message if result else None)
        return cases

    def test_noise_never_fails_the_gate_and_the_planted_changes_are_told_exactly(self):
        for number in range(1, 5):
            self.write_night(number, NIGHT_RUNS)
        rc, out, err = self.run_cli("-a", "-q", "--json", "night1.json", "night1")
        self.assertEqual(rc, 0, err)
        for number in (2, 3, 4):
            rc, out, err = self.run_cli("-a", "-q", "--strict=regressions", "--baseline", "night1.json",
                                        "--junit", f"night{number}.xml", f"night{number}")
            self.assertEqual((rc, err), (0, ""), number)
            kinds = [kind for kind, _ in self.junit_cases(f"night{number}.xml").values()]
            self.assertEqual(kinds.count("Failure"), 0, number)
            # The 210 known FAILs are skipped, as expected failures are.
            self.assertEqual(kinds.count("Skipped"), 210, number)

        # Night 5: night 4's noise, and one of each change planted.
        planted = {"250": -44, "0": -50, "1": -34.9}  # PASS to FAIL, FAIL to PASS, a known FAIL 8.1 dB worse
        runs = [(ch, planted.get(ch, level), jittered and ch not in planted) for ch, level, jittered in NIGHT_RUNS
                if ch != "260"]  # a run dropped
        runs.append(("new1", -42, False))  # a new run that FAILs
        self.write_night(5, runs, extra=False)  # extra.csv gone
        rc, out, err = self.run_cli("-a", "-s", "--strict=regressions", "--baseline", "night1", "--json", "n5.json",
                                    "--junit", "n5.xml", "--html", "n5.html", "night5")
        self.assertEqual(rc, 3, err)
        gate = sorted(line for line in err.splitlines() if line.startswith("kovan-report: "))
        name = night_name
        expected_gate = sorted([
            "kovan-report: night1/extra.csv: no result file pairs with this baseline file: its 3 runs are missing",
            f"kovan-report: night5/suite.csv: regression: {name('250')}: PASS at -5.00 dB in the baseline, now FAIL "
            "at 1.00 dB",
            f"kovan-report: night5/suite.csv: new failure: {name('new1')}: FAIL at 3.00 dB, not in the baseline",
            f"kovan-report: night5/suite.csv: missing: {name('260')}: PASS at -5.00 dB in the baseline",
        ] + [f"kovan-report: --baseline night1/extra.csv: missing: {name(ch)}: PASS at -5.00 dB in the baseline"
             for ch in ("x1", "x2", "x3")])
        self.assertEqual(gate, expected_gate)

        with open(self.path("n5.json")) as f:
            document = json.load(f)
        (entry,) = document["files"]
        changes = {r["identity"]["channel"]: r["baseline"]["change"] for r in entry["runs"]}
        self.assertEqual({ch: changes[ch] for ch in ("250", "0", "1", "new1")},
                         {"250": "regression", "0": "fixed", "1": "worse", "new1": "new"})
        self.assertEqual([m["identity"]["channel"] for m in entry["missing"]], ["260"])
        self.assertEqual([(m["file"], [r["identity"]["channel"] for r in m["missing"]])
                          for m in document["missingFiles"]], [("night1/extra.csv", ["x1", "x2", "x3"])])
        totals = document["totals"]
        self.assertEqual((totals["regression"], totals["fixed"], totals["newFailure"], totals["missing"]),
                         (1, 1, 1, 4))
        # Noise drift is worse or better, never more.
        self.assertEqual({c for ch, c in changes.items() if ch not in planted and ch != "new1"},
                         {"same", "worse", "better"})

        # JUnit fails exactly what the gate fails.
        cases = self.junit_cases("n5.xml")
        failures = sorted(case for case, (kind, _) in cases.items() if kind == "Failure")
        self.assertEqual(failures, sorted([("night5/suite.csv", name("250")), ("night5/suite.csv", name("new1")),
                                           ("night5/suite.csv", name("260"))] +
                                          [("night1/extra.csv", name(ch)) for ch in ("x1", "x2", "x3")]))
        self.assertEqual(cases[("night5/suite.csv", name("1"))],
                         ("Skipped", "known failure: FAIL in the baseline too, worst 10.10 dB over the limit "
                                     "(was 2.00)"))
        self.assertEqual(cases[("night5/suite.csv", name("0"))][0], "passed")

        # The Summary's Change column says the same.
        ws = self.workbook("night5/suite.xlsx")["Summary"]
        headings = [c.value for c in ws[2]]
        channel, change = headings.index("Channel(s)") + 1, headings.index("Change") + 1
        summary = {ws.cell(row=r, column=channel).value: ws.cell(row=r, column=change).value
                   for r in range(3, ws.max_row + 1) if ws.cell(row=r, column=change).value}
        self.assertEqual({ch: summary[ch] for ch in ("250", "0", "1", "new1", "260")},
                         {"250": "regression", "0": "fixed", "1": "worse", "new1": "new failure", "260": "missing"})

        # The HTML report's Changes section lists the same, most severe first.
        with open(self.path("n5.html"), encoding="utf-8") as f:
            page = f.read()
        section = page[page.index('<section class="changes"'):page.index("</section>", page.index('id="changes"'))]
        worse_count = sum(c == "worse" for c in changes.values())
        self.assertEqual(re.findall(r"<h3>([^<]*)</h3>", section),
                         ["Regressions (1)", "New failures (1)", "Missing (4)", f"Worse ({worse_count})", "Fixed (1)"])
        for ch in ("250", "new1", "260", "x1", "1", "0"):
            self.assertIn(name(ch), section)

        # --strict=worse fails on the drift too, and names it.
        rc, out, err = self.run_cli("-a", "-q", "--strict=worse", "--baseline", "night1", "-d", "night5",
                                    "night5")
        self.assertEqual(rc, 3, err)
        worse = [line for line in err.splitlines() if ": worse: " in line]
        self.assertIn(f"kovan-report: night5/suite.csv: worse: {name('1')}: FAIL at 2.00 dB in the baseline, now "
                      "FAIL at 10.10 dB", worse)
        self.assertEqual(len(worse), sum(c == "worse" for c in changes.values()))
