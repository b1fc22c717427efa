"""End-to-end checks of the verdict overview: the Summary sheet (-s), the tab
colours and document properties of every workbook, and the line of totals,
read back with openpyxl and checked against what each run sheet's own
columns A to E say."""

import datetime
import os
import re
import shutil
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile

import openpyxl.utils

from kovan_e2e import FACTS, SAMPLES, SAMPLES_MISSING, ImportCase, record, result_file, soffice

HERE = os.path.dirname(os.path.abspath(__file__))
RED, GREEN, BLACK = "FFFF0000", "FF00FF00", "FF000000"
LABEL = "FF00FF0F"
# The Summary's own verdict colours, readable on white.
SUMMARY_RED, SUMMARY_GREEN = "FFC00000", "FF006100"


def contrast_on_white(argb):
    """The contrast ratio of a colour "AARRGGBB" on white (WCAG 2)."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (int(argb[i:i + 2], 16) for i in (2, 4, 6))
    luminance = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)
    return 1.05 / (luminance + 0.05)

INI = ("[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -20\nT1 = 100\nL1 = -20\n"
       "[A8]\nPARAMS: = 4\nT0 = 0\nL0 = -5\nT1 = 100\nL1 = -5\n"
       "[A9]\nPARAMS: = 4\nT0 = 0\nL0 = -40\nT1 = 100\nL1 = -40\n"
       "[Ab2]\nPARAMS: = 4\nT0 = 0\nL0 = 0\nT1 = 100\nL1 = 0\n")

# Runs of every kind: each rule failing and passing at its edges, a run
# without a parameter-file section, one without any requirement, an
# unidentified run whose sheet is called "Summary", a name that needs quoting
# in a link, and a second run of a test.
RUNS = [
    ("G.168(2007) 2Aa - fails", [-25, -20, -19, -30, -18.5]),
    ("G.168(2007) 2Aa - passes", [-25, -21, -30]),
    ("G.168(2007) 8  - band", [0, 2.5, -2, 1]),
    ("G.168(2007) Noise-Pt. 1", [-40, -41.5, -38]),
    ("G.168(2007) 2Bb - no section", [-30, -30]),
    ("G.168(2007) 2Ab - zero", [-30, 5]),
    ("G.168(2007) Summary", [-30]),
    ("G.168(2007) It's R&D 2Aa", [-30, -10]),
    ("G.168(2007) 2Aa - fails", [-19, -30]),
]

HEADINGS = ["Sheet Name", "Test Name", "Date", "Time", "Span", "Channel(s)"]
CONDITIONS = ["L Rin", "L Sgen", "Hybrid Level", "Hybrid Delay"]
OVERVIEW = ["Test", "Runs", "FAIL Runs", "PASS Runs", "Worst Margin(dB)", "Worst Run"]
TAIL = ["Samples", "Limit Source", "FAIL Count", "First FAIL(sec)", "Worst Margin(dB)", "Worst Margin At(sec)",
        "Verdict", "Reason"]


def cmake_version():
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
        match = re.search(r"project\(\w+ VERSION ([\d.]+)", f.read())
    return f"Kovan G.168 Result Viewer {match.group(1)}"


def column(n):
    return chr(ord("A") + n - 1)


def sheet_verdict(ws):
    """What a run sheet's own columns say of its run: the number of sample
    rows, the FAIL count, the first FAIL's time, the worst margin and its
    time (None without a judged sample), and the run's verdict. The margin
    of a row: level (B) minus limit (C); for a band test the distance beyond
    the nearer edge, the lower edge in D and the upper edge in C, or, for
    test 8, whose C keeps its limit, at -D."""
    test8 = "8  - " in (ws["G4"].value or "")
    samples = fails = 0
    first_fail = worst = worst_at = None
    verdicts = set()
    row = 2
    while isinstance(ws.cell(row=row, column=1).value, (int, float)):
        t, level, c, d, e = (ws.cell(row=row, column=k).value for k in range(1, 6))
        samples += 1
        row += 1
        if e is None:
            continue
        verdicts.add(e)
        if e == "NoRq":
            continue
        if e == "FAIL":
            fails += 1
            first_fail = t if first_fail is None else first_fail
        if d is None:
            margin = level - c
        else:
            upper = -d if test8 else c
            margin = max(level - upper, d - level)
        if worst is None or margin > worst:
            worst, worst_at = margin, t
    if not verdicts:
        verdict = "no limit"
    else:
        verdict = "FAIL" if "FAIL" in verdicts else "PASS" if "PASS" in verdicts else "NoRq"
    return samples, fails, first_fail, worst, worst_at, verdict


def interval_format(ws):
    """The number format that shows a run sheet's times with the decimals of
    its sample interval ("0", "0.0", ...), from its first two sample times;
    None for a run of one sample."""
    times = [ws.cell(row=r, column=1).value for r in (2, 3)]
    if not all(isinstance(t, (int, float)) for t in times):
        return None
    digits = next(d for d in range(10) if all(abs(round(t, d) - t) < 1e-9 for t in (times[1] - times[0], times[0])))
    return "0" if digits == 0 else "0." + "0" * digits


def shown_text(cell):
    """A Summary cell's value as a spreadsheet shows it: texts as they are,
    numbers in General or with the fixed decimals of their format."""
    if isinstance(cell.value, str):
        return cell.value
    match = re.fullmatch(r"0(?:\.(0+))?", cell.number_format)
    return f"{cell.value:.{len(match.group(1) or '')}f}" if match else f"{cell.value:.10g}"


def totals(verdicts):
    n = len(verdicts)
    counts = {v: verdicts.count(v) for v in ("PASS", "FAIL", "NoRq", "no limit")}
    return (f"{n} {'run' if n == 1 else 'runs'}: {counts['PASS']} PASS, {counts['FAIL']} FAIL, "
            f"{counts['NoRq']} NoRq, {counts['no limit']} no limit")


def run_sheet_cells(ws):
    """Every cell of a sheet with what it shows: value and formats."""
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            cells[c.coordinate] = (c.value, c.font.color.rgb if c.font.color else None, c.fill.fgColor.rgb,
                                   c.alignment.horizontal, c.border.left.style, c.border.right.style,
                                   c.border.top.style, c.border.bottom.style, c.number_format)
    return cells


class SummaryCase(ImportCase):
    def import_runs(self, name, runs, layout=1, args=("--apply-spec", "--summary"), conditions=None):
        self.write("g168spec.ini", INI)
        if conditions is None:
            records = [record(layout, test, levels) for test, levels in runs]
        else:
            records = [record(layout, test, levels, conditions=c) for (test, levels), c in zip(runs, conditions)]
        self.write(name, result_file(layout, records))
        rc, out, err = self.run_cli(*args, name)
        self.assertEqual(rc, 0, out + err)
        return err

    def check_summary(self, wb, summary_name, layout):
        """The Summary sheet against the run sheets after it, row by row,
        and the Overview sheet after them."""
        ws = wb[summary_name]
        # The Overview is the last sheet: the run sheets keep their places.
        runs, overview_sheet = wb.worksheets[1:-1], wb.worksheets[-1]
        # Noise-Pt. 2 and 3 runs with computed limits name their noise
        # reference in a column of its own after Reason.
        noise = [layout >= 2 and re.search(r"Noise-Pt\. [23]", run["G4"].value or "") is not None
                 and run["C2"].value is not None for run in runs]
        headings = HEADINGS + (CONDITIONS if layout >= 2 else []) + TAIL + (["Noise Reference"] if any(noise) else [])
        width = len(headings)
        last = column(width)
        self.assertEqual(wb.sheetnames[0], summary_name)
        self.assertEqual(wb.active.title, summary_name)
        self.assertEqual(ws.freeze_panes, "A3")
        self.assertEqual(ws.auto_filter.ref, f"A2:{last}{2 + len(runs)}")
        self.assertEqual([ws.cell(row=2, column=k).value for k in range(1, width + 1)], headings)
        self.assertTrue(all(ws.cell(row=2, column=k).fill.fgColor.rgb == LABEL for k in range(1, width + 1)))
        self.assertIsNone(ws.cell(row=3 + len(runs), column=1).value)
        col = {h: k + 1 for k, h in enumerate(headings)}
        # Every column fits the longest word of its heading, which wraps,
        # and its values, or wraps them at 22 characters or more (a noise
        # reference at 14); and is not far wider than what it holds, in
        # Gnumeric's measure (a digit 1.34 characters) or LibreOffice's.
        for k in range(1, len(headings) + 1):
            letter = openpyxl.utils.get_column_letter(k)
            cells = [ws.cell(row=r, column=k) for r in range(3, 3 + len(runs))]
            shown = [c.value for c in cells]
            word = max(len(w) for w in ws.cell(row=2, column=k).value.split())
            longest = max([len(shown_text(c)) for c in cells if c.value is not None] + [0])
            width = ws.column_dimensions[letter].width
            self.assertGreaterEqual(width, word + 1, letter)
            if any(c.alignment.wrap_text for c in cells):
                self.assertGreaterEqual(width, 14 if headings[k - 1] == "Noise Reference" else 22, letter)
            else:
                self.assertGreaterEqual(width, min(longest + 1, 60), (letter, shown))
            self.assertLessEqual(width, 1.4 * max([longest, word]) + 3, letter)
        verdicts = []
        for n, run in enumerate(runs):
            row = 3 + n
            with self.subTest(sheet=run.title):
                cell = lambda h: ws.cell(row=row, column=col[h])
                link = cell("Sheet Name")
                self.assertEqual(link.value, run.title)
                self.assertIsNone(link.hyperlink.target)
                self.assertEqual(link.hyperlink.location, "'%s'!A1" % run.title.replace("'", "''"))
                self.assertEqual([cell(h).value for h in ("Test Name", "Date", "Time", "Span", "Channel(s)")],
                                 [run[c].value for c in ("G4", "G2", "G3", "G5", "G6")])
                samples, fails, first_fail, worst, worst_at, verdict = sheet_verdict(run)
                verdicts.append(verdict)
                self.assertEqual(cell("Samples").value, samples)
                self.assertEqual(cell("FAIL Count").value, fails)
                # Times are rounded to the interval's decimals, which the
                # sheet's times have up to binary noise; the margin to 0.01 dB.
                for heading, value, digits in (("First FAIL(sec)", first_fail, 9), ("Worst Margin(dB)", worst, 2),
                                               ("Worst Margin At(sec)", worst_at, 9)):
                    if value is None:
                        self.assertIsNone(cell(heading).value, heading)
                    else:
                        self.assertAlmostEqual(cell(heading).value, value, delta=0.5 * 10 ** -digits + 1e-12,
                                               msg=heading)
                        self.assertEqual(cell(heading).value, round(cell(heading).value, digits), heading)
                        # Shown with two decimals, or the interval's.
                        shown = "0.00" if heading.endswith("(dB)") else interval_format(run)
                        if shown is not None:
                            self.assertEqual(cell(heading).number_format, shown, heading)
                self.assertEqual(cell("Verdict").value, verdict)
                colour = cell("Verdict").font.color.rgb
                self.assertEqual(colour, {"PASS": SUMMARY_GREEN, "FAIL": SUMMARY_RED}.get(verdict, BLACK))
                self.assertGreaterEqual(contrast_on_white(colour), 4.5, colour)
                # Why a run has neither PASS nor FAIL; the recorded reasons
                # of "no limit" are checked where the runs are known.
                if verdict in ("PASS", "FAIL"):
                    self.assertIsNone(cell("Reason").value)
                elif verdict == "NoRq":
                    self.assertEqual(cell("Reason").value, f"none of the {samples} samples has a requirement")
                else:
                    self.assertTrue(cell("Reason").value)
                if any(noise):
                    self.assertEqual(cell("Noise Reference").value is not None, noise[n])
                if verdict == "no limit":
                    self.assertEqual(cell("Limit Source").value, "none")
                else:
                    self.assertEqual(cell("Limit Source").value, "computed" if layout >= 2 else "parameter file")
                tab = run.sheet_properties.tabColor
                self.assertEqual(tab.rgb if tab else None, {"PASS": GREEN, "FAIL": RED}.get(verdict))
        self.assertEqual(ws["A1"].value, totals(verdicts))
        margins = {run.title: ws.cell(row=3 + n, column=col["Worst Margin(dB)"]).value for n, run in enumerate(runs)}
        self.check_overview(ws, overview_sheet, runs, verdicts, margins)
        self.check_margin_chart(ws, overview_sheet, runs, verdicts, col["Worst Margin(dB)"])
        return verdicts

    def check_overview(self, ws, overview, runs, verdicts, margins):
        """The Overview sheet: after the run sheets, the totals over its
        headings (which print atop each of its pages) and a row per test
        whose counts add up to the Summary's; linked from below the
        Summary's table, in column B (column A holds only the runs)."""
        name = "Overview (2)" if any(run.title.lower() == "overview" for run in runs) else "Overview"
        self.assertEqual(overview.title, name)
        link = ws.cell(row=4 + len(runs), column=2)
        self.assertTrue(link.value.startswith(name + ": each test's runs"), link.value)
        self.assertEqual(link.hyperlink.location, f"'{name}'!A1")
        self.assertIsNone(ws.cell(row=4 + len(runs), column=1).value)
        self.assertEqual(overview["A1"].value, ws["A1"].value)
        self.assertEqual(overview.print_title_rows, "$1:$2")
        self.assertEqual([c.value for c in overview[2]], OVERVIEW)
        rows = [[c.value for c in row] for row in overview.iter_rows(min_row=3)]
        self.assertEqual([sum(r[k] for r in rows) for k in (1, 2, 3)],
                         [len(runs), verdicts.count("FAIL"), verdicts.count("PASS")])
        for test, _, _, _, worst, run in rows:
            # A test's worst margin is its worst run's, as the Summary has it.
            if worst is not None:
                self.assertEqual(margins[run], worst, test)
        # Each column holds its heading's longest word and its values, and
        # is not far wider.
        for k, heading in enumerate(OVERVIEW, 1):
            word = max(len(w) for w in heading.split())
            longest = max([len(shown_text(overview.cell(row=r, column=k))) for r in range(3, 3 + len(rows))
                           if overview.cell(row=r, column=k).value is not None] + [0])
            width = overview.column_dimensions[column(k)].width
            self.assertGreaterEqual(width, max(word, longest) + 1, heading)
            self.assertLessEqual(width, 1.4 * max(word, longest) + 3, heading)

    def check_margin_chart(self, ws, overview, runs, verdicts, margin_column):
        """The chart of the worst margins as openpyxl reads it, on the
        Overview: clustered horizontal bars of the Summary's margin column
        against its sheet names, in sheet order from the top, beside or
        below the overview, the FAIL runs' bars filled apart from the
        series' own fill, in a colour of another lightness."""
        margins = [ws.cell(row=3 + n, column=margin_column).value for n in range(len(runs))]
        self.assertEqual(ws._charts, [])
        if all(m is None for m in margins):
            self.assertEqual(overview._charts, [])
            return
        self.assertEqual(len(overview._charts), 1)
        chart = overview._charts[0]
        self.assertEqual((chart.tagname, chart.type, chart.grouping), ("barChart", "bar", "clustered"))
        self.assertEqual(chart.x_axis.scaling.orientation, "maxMin")
        self.assertEqual(len(chart.series), 1)
        series = chart.series[0]
        quoted = "'%s'" % ws.title.replace("'", "''")
        last = 2 + len(runs)
        self.assertEqual(series.cat.strRef.f, f"{quoted}!$A$3:$A${last}")
        letter = column(margin_column)
        self.assertEqual(series.val.numRef.f, f"{quoted}!${letter}$3:${letter}${last}")
        self.assertEqual([p.v for p in series.cat.strRef.strCache.pt], [r.title for r in runs])
        # Beside the overview, from its heading row on, or below it.
        anchor = chart.anchor._from
        self.assertTrue(anchor.row == 1 and anchor.col >= len(OVERVIEW) or anchor.row > overview.max_row,
                        (anchor.row, anchor.col))
        def rgb(shape):
            colour = shape.solidFill.srgbClr
            return getattr(colour, "val", colour).upper()

        fail_points = {p.idx: rgb(p.spPr) for p in series.dPt}
        self.assertEqual(set(fail_points), {n for n, v in enumerate(verdicts) if v == "FAIL"})
        # Every bar grows from the value axis's low end, below every margin
        # and a gridline, so that a FAIL at 0.00 dB has a bar in its colour
        # like any other, and 0 (the limit) stays a gridline.
        self.assertEqual(chart.x_axis.crosses, "min")
        low, unit = chart.y_axis.scaling.min, chart.y_axis.majorUnit
        self.assertLess(low, min([m for m in margins if m is not None] + [0]))
        self.assertEqual(low % unit, 0, (low, unit))
        # A light and a dark fill: well apart in black-and-white print.
        light = rgb(series.spPr)
        for dark in set(fail_points.values()):
            self.assertLess(contrast_on_white("FF" + light) * 3, contrast_on_white("FF" + dark), (light, dark))


class SummarySheet(SummaryCase):
    def test_one_row_per_run_linked_to_its_sheet(self):
        status = self.import_runs("runs.csv", RUNS)
        wb = self.workbook("runs.xlsx")
        # A run's sheet holds "Summary", so the Summary sheet takes the next name.
        verdicts = self.check_summary(wb, "Summary (2)", 1)
        self.assertEqual(verdicts, ["FAIL", "PASS", "FAIL", "PASS", "no limit", "NoRq", "no limit", "FAIL", "FAIL"])
        self.assertEqual(wb.sheetnames[1:], ["2Aa - fails", "2Aa - passes", "8  - band", "Noise-Pt. 1",
                                             "2Bb - no section", "2Ab - zero", "Summary", "It's R&D 2Aa",
                                             "2Aa - fails-01", "Overview"])
        summary = wb.worksheets[0]
        self.assertEqual(summary["A1"].value, "9 runs: 2 PASS, 4 FAIL, 1 NoRq, 2 no limit")
        # The first FAIL is the tie with the limit; the worst margin comes later.
        self.assertEqual([summary.cell(row=3, column=k).value for k in range(9, 14)], [3, 0.2, 1.5, 0.5, "FAIL"])
        # The reasons the lookups of the limits recorded, in the Part's words.
        self.assertEqual([summary.cell(row=r, column=14).value for r in (7, 8, 9)],
                         ["Error! Bb2 spec not found", "none of the 2 samples has a requirement",
                          "Test Spec name not found"])
        self.assertIn("Workbook saved as " + self.path("runs.xlsx") + ".\n" + summary["A1"].value + "\n", status)

    def test_a_run_called_overview_keeps_its_name(self):
        runs = [("G.168(2007) overview", [-30]), ("G.168(2007) 2Aa - x", [-30, -19]), ("G.168(2007) 3C - y", [-30])]
        self.import_runs("over.csv", runs)
        wb = self.workbook("over.xlsx")
        self.assertEqual(wb.sheetnames, ["Summary", "overview", "2Aa - x", "3C - y", "Overview (2)"])
        self.check_summary(wb, "Summary", 1)

    def test_sheet_order_is_that_of_a_workbook_without_it(self):
        self.import_runs("plain.csv", RUNS, args=("--apply-spec",))
        self.import_runs("with.csv", RUNS, args=("--apply-spec", "-s"))
        plain, with_summary = self.workbook("plain.xlsx"), self.workbook("with.xlsx")
        self.assertEqual(with_summary.sheetnames[1:-1], plain.sheetnames)
        self.assertNotIn("Summary (2)", plain.sheetnames)
        self.assertEqual(plain.active.title, plain.sheetnames[0])

    def test_apply_off_lists_every_run_without_a_limit(self):
        self.import_runs("off.csv", RUNS, args=("--summary",))
        wb = self.workbook("off.xlsx")
        verdicts = self.check_summary(wb, "Summary (2)", 1)
        self.assertEqual(verdicts, ["no limit"] * len(RUNS))
        ws = wb.worksheets[0]
        self.assertEqual(ws["A1"].value, "9 runs: 0 PASS, 0 FAIL, 0 NoRq, 9 no limit")
        for row in range(3, 3 + len(RUNS)):
            self.assertEqual([ws.cell(row=row, column=k).value for k in range(8, 15)],
                             ["none", 0, None, None, None, "no limit", "limits not applied"])

    def test_conditions_of_layouts_2_and_3_as_the_record_holds_them(self):
        runs = [("G.168(2007) 2Aa - x", [-30, -40]), ("G.168(2007) 3C - y", [-30]), ("G.168(2007) 8  - z", [1])]
        conditions = [("-20", "-40", "1004", "1", "-6.9", "5"), ("L-20", " -35 ", "1004", "1", "", "0"),
                      ("-10", "-30", "1004", "1", "-6", "10")]
        for layout in (2, 3):
            with self.subTest(layout=layout):
                name = f"cond{layout}.csv"
                self.import_runs(name, runs, layout=layout, conditions=conditions)
                wb = self.workbook(name[:-4] + ".xlsx")
                self.check_summary(wb, "Summary", layout)
                ws = wb.worksheets[0]
                self.assertEqual([[ws.cell(row=r, column=k).value for k in range(7, 11)] for r in (3, 4, 5)],
                                 [[-20, -40, -6.9, 5], ["L-20", -35, None, 0], [-10, -30, -6, 10]])

    def test_a_failed_import_lists_the_runs_written(self):
        runs = [("G.168(2007) 2Aa - good", [-30, -25]), ("G.168(2007) what?", [-30]), ("G.168(2007) 3C - x", [-30])]
        self.write("g168spec.ini", INI)
        self.write("bad.csv", result_file(1, [record(1, test, levels) for test, levels in runs]))
        rc, out, err = self.run_cli("--apply-spec", "-s", "bad.csv")
        self.assertEqual(rc, 1, out + err)
        self.assertIn("must not contain", err)
        self.assertIn("Partial workbook saved as " + self.path("bad.xlsx") + ": 1 of 3 runs.\n"
                      "1 run: 1 PASS, 0 FAIL, 0 NoRq, 0 no limit\n",
                      err)
        wb = self.workbook("bad.xlsx")
        self.assertEqual(wb.sheetnames, ["Summary", "2Aa - good", "Sheet2", "Sheet3", "Overview"])
        self.assertEqual(wb.worksheets[0]["A1"].value, "1 run: 1 PASS, 0 FAIL, 0 NoRq, 0 no limit")
        self.assertEqual(wb.worksheets[0]["A3"].value, "2Aa - good")
        self.assertIsNone(wb.worksheets[0]["A4"].value)

    def test_a_file_without_runs_gets_an_empty_table(self):
        self.write("none.csv", result_file(1, []) + "a line long enough to pass the size check of the intake\n")
        rc, out, err = self.run_cli("-s", "--apply-spec", "none.csv")
        self.assertEqual(rc, 0, out + err)
        wb = self.workbook("none.xlsx")
        self.assertEqual(wb.sheetnames, ["Summary", "Sheet1", "Sheet2", "Sheet3"])
        self.assertEqual(wb.worksheets[0]["A1"].value, "0 runs: 0 PASS, 0 FAIL, 0 NoRq, 0 no limit")
        self.assertEqual(wb.worksheets[0].auto_filter.ref, "A2:N2")
        self.assertIn("0 runs: 0 PASS, 0 FAIL, 0 NoRq, 0 no limit", err)


class RunSheetsUnchanged(SummaryCase):
    TESTS = ["2Aa - Convergence w/NLP", "2Ab - x", "2Ba - x", "2Bb - x", "2Ca - x", "2Cb - x", "2Cc - x",
             " 3A - x", "3Ba - x", "3Bb - x", "3C - x", "4  - x", "5  - x", "6  - x", "7  - x", "8  - x",
             "Noise-Pt. 1", "Noise-Pt. 2", "Noise-Pt. 3", "Fax: Caller Side w/NLP", "Fax: Caller Side w/o NLP",
             "Fax: Called Side w/NLP", "Fax: Called Side w/o NLP", "13A  - GSMFR", "13B  - GSMFR", "15A  - x",
             "15B  - x"]

    def test_the_summary_changes_no_cell_of_a_run_sheet(self):
        runs = [("G.168(2007) " + t, [round(-6 - 70 * (1 - 0.9 ** i) + (i % 7) * 0.3, 1) for i in range(120)])
                for t in self.TESTS]
        for layout in (1, 2):
            for apply in (False, True):
                with self.subTest(layout=layout, apply=apply):
                    base = ("--apply-spec",) if apply else ()
                    stem = f"l{layout}{int(apply)}"
                    self.import_runs(stem + "a.csv", runs, layout=layout, args=base)
                    self.import_runs(stem + "b.csv", runs, layout=layout, args=base + ("--summary",))
                    plain, summary = self.workbook(stem + "a.xlsx"), self.workbook(stem + "b.xlsx")
                    self.assertEqual(summary.sheetnames[0], "Summary")
                    self.assertEqual(summary.sheetnames[1:], plain.sheetnames + ["Overview"])
                    self.assertEqual(len(plain.worksheets), 27)
                    for a, b in zip(plain.worksheets, summary.worksheets[1:-1]):
                        self.assertEqual(run_sheet_cells(a), run_sheet_cells(b), a.title)
                        self.assertEqual(a.sheet_properties.tabColor, b.sheet_properties.tabColor, a.title)
                    if apply:
                        self.assertIn("FAIL", [sheet_verdict(ws)[5] for ws in plain.worksheets])


class WorkbookProperties(SummaryCase):
    def test_every_workbook_names_its_file_program_and_time(self):
        names = ["plain.csv", "R&D <suite> \"1\".csv", "bell\x07 and tab\t.csv"]
        for name, args in zip(names, [(), ("--apply-spec",), ("-s",)]):
            with self.subTest(name=name):
                # The program's time(), read from the kernel's coarse clock, may
                # lag this process's clock by a tick across a second's boundary.
                before = (datetime.datetime.utcnow() - datetime.timedelta(seconds=1)).replace(microsecond=0)
                self.import_runs(name, RUNS[:3], args=args)
                after = datetime.datetime.utcnow()
                wb = self.workbook(name[:-4] + ".xlsx")
                p = wb.properties
                self.assertEqual(p.title, name.replace("\x07", ""))
                self.assertEqual(p.subject, "G.168 echo canceller results")
                self.assertEqual(p.creator, cmake_version())
                self.assertTrue(before <= p.created <= after, (before, p.created, after))
                tabs = [ws.sheet_properties.tabColor.rgb if ws.sheet_properties.tabColor else None
                        for ws in wb.worksheets if ws.title not in ("Summary", "Overview")]
                self.assertEqual(tabs, [RED, GREEN, RED] if "--apply-spec" in args else [None] * 3)


@unittest.skipUnless(os.path.isdir(SAMPLES), SAMPLES_MISSING)
class SummarySamples(SummaryCase):
    def import_sample(self, layout, runs):
        folder = os.path.join(SAMPLES, f"layout{layout}")
        for name in os.listdir(folder):
            shutil.copy(os.path.join(folder, name), self.path(name))
        rc, out, err = self.run_cli("--apply-spec", "--summary", f"suite-l{layout}.csv")
        self.assertEqual(rc, 0, out + err)
        wb = self.workbook(f"suite-l{layout}.xlsx")
        self.assertEqual(len(wb.worksheets), runs + 2)
        return wb, err

    def test_layout2_suite(self):
        wb, status = self.import_sample(2, FACTS["runs"][2])
        verdicts = self.check_summary(wb, "Summary", 2)
        self.assertEqual(totals(verdicts), FACTS["l2_totals"])
        self.assertIn("\n%s\nResult file processing complete." % FACTS["l2_totals"], status)

    def test_layout1_suite_with_its_parameter_file(self):
        wb, _ = self.import_sample(1, FACTS["runs"][1])
        self.check_summary(wb, "Summary", 1)


@unittest.skipUnless(shutil.which("soffice"), "LibreOffice (soffice) is not installed")
class LibreOffice(SummaryCase):
    """LibreOffice opens a workbook with a Summary sheet: converted to its own
    format, every link of the Summary sheet leads to a sheet it holds."""

    def test_links_resolve_after_conversion(self):
        self.import_runs("links.csv", RUNS)
        done = soffice("ods", self.path("ods"), [self.path("links.xlsx")], timeout=300)
        ods = self.path("ods/links.ods")
        self.assertTrue(os.path.exists(ods), done.stdout + done.stderr)
        ns = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
              "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
              "xlink": "http://www.w3.org/1999/xlink"}
        with zipfile.ZipFile(ods) as z:
            root = ET.fromstring(z.read("content.xml"))
        tables = root.findall(".//table:table", ns)
        names = [t.get(f"{{{ns['table']}}}name") for t in tables]
        self.assertEqual(names, self.workbook("links.xlsx").sheetnames)
        # A link per run, named by its sheet, and the Overview's.
        links = tables[0].findall(".//text:a", ns)
        self.assertEqual(len(links), len(RUNS) + 1)
        for a, expected in zip(links, names[1:]):
            href = a.get(f"{{{ns['xlink']}}}href")
            match = re.fullmatch(r"#'((?:[^']|'')*)'\.A1|#([^'.]+)\.A1", href)
            self.assertIsNotNone(match, href)
            target = match.group(1).replace("''", "'") if match.group(1) is not None else match.group(2)
            self.assertEqual(target, expected)
            if expected == "Overview":
                self.assertTrue(a.text.startswith("Overview: "), a.text)
            else:
                self.assertEqual(a.text, expected)


if __name__ == "__main__":
    unittest.main()
