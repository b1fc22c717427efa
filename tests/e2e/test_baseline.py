"""kovan-report --baseline: two builds of one suite, where one run goes from
PASS to FAIL, one from FAIL to PASS, one passes 3 dB closer to its limit
(worse), one is dropped and one added, read back from the JSON, the JUnit XML, the
Summary sheet (openpyxl), the charts' XML and the status lines; the exit
statuses of --strict=regressions; and the baselines that are refused."""

import json
import os
import shutil

from junitparser import Failure, JUnitXml

from kovan_e2e import CLI, ImportCase, chart_of_sheet, chart_summary, record, result_file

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
        rc, out, err = self.run_cli("-a", "-q", "--json", "old.json", "old/suite.csv")
        self.assertEqual(rc, 0, err)
        rc, from_report, err = self.json_of("--baseline", "old.json", "suite.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.changes(from_report["files"][0]), EXPECTED)
        self.assertIn("Compared with the baseline old/suite.csv in old.json (8 runs).", err)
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
