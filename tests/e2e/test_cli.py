"""End-to-end imports through kovan-report, read back from the .xlsx."""

import csv
import os
import shutil
import subprocess
import unittest

import openpyxl

from kovan_e2e import (CSV_EVERY_SHEET, FACTS, HEADERS, SAMPLES, SAMPLES_MISSING, ImportCase, chart_of_sheet,
                       chart_summary, record, result_file, soffice)

LABEL = "FF00FF0F"
FORMULA = '=SUBSTITUTE(LEFT(CELL("filename"),FIND("]",CELL("filename"))-1),"[","")'
# G10 holds the formula above as Excel reads it, wrapped for LibreOffice.
WRAPPED = "=IFERROR(" + FORMULA[1:] + ","


def levels(n, first=-6.0, step=-0.1):
    return [round(first + step * i, 3) for i in range(n)]


class Usage(ImportCase):
    def test_help_usage_errors_and_rejected_files(self):
        rc, out, _ = self.run_cli("--help")
        self.assertEqual(rc, 0)
        self.assertIn("--apply-spec", out)
        for args in ([], ["--bogus", "x.csv"], ["--output", "o.xlsx", "a.csv", "b.csv"]):
            rc, _, err = self.run_cli(*args)
            self.assertEqual(rc, 2, args)
            self.assertIn("Try 'kovan-report --help'.", err)
        rc, out, err = self.run_cli("missing.csv")
        self.assertEqual(rc, 1)
        self.assertIn("ERROR! " + self.path("missing.csv") + " is not a valid test file", err)
        self.write("tiny.csv", "x" * 70)
        self.assertEqual(self.run_cli("tiny.csv")[0], 1)
        self.write("other.csv", "Date,Something else\n" + "x" * 80 + "\n")
        rc, out, err = self.run_cli("other.csv")
        self.assertEqual(rc, 1)
        self.assertIn("ERROR! No applicable data found in file: " + self.path("other.csv"), err)
        self.assertIn("Validating result file.", err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["other.csv", "tiny.csv"])


@unittest.skipUnless(os.path.isdir(SAMPLES), SAMPLES_MISSING)
class SampleSuites(ImportCase):
    """The instrument's sample files, one run per G.168 test."""

    def test_layout2_suite_with_limits(self):
        with open(os.path.join(SAMPLES, "layout2", "suite-l2.csv"), encoding="latin-1") as f:
            text = f.read()
        _, _, err = self.import_file("suite.csv", text)
        self.assertIn("Workbook saved as " + self.path("suite.xlsx") + ".", err)
        self.assertTrue(err.rstrip().endswith("Result file processing complete."))
        wb = self.workbook("suite.xlsx")
        self.assertEqual(len(wb.worksheets), FACTS["runs"][2])
        for position, name in FACTS["l2_sheets"].items():
            self.assertEqual(wb.sheetnames[position], name)
        first = wb.worksheets[0]
        self.assertEqual(first["G4"].value, "G.168(2007) 2Aa - Convergence w/NLP")
        self.assertEqual(first["G8"].value, "69.3")
        self.assertEqual([first["C%d" % r].value for r in range(2, 12)], FACTS["l2_first_limits"])
        self.assertEqual(first.max_row, 694)
        self.assertAlmostEqual(first["A694"].value, 69.3)
        for ws in wb.worksheets:
            verdicts = {ws["E%d" % r].value for r in range(2, 695)}
            self.assertTrue(verdicts <= {"PASS", "FAIL", "NoRq"}, ws.title)
            self.assertIn("PASS", verdicts, ws.title)

    def test_layout1_suite_reads_limits_from_the_parameter_file(self):
        with open(os.path.join(SAMPLES, "layout1", "suite-l1.csv"), encoding="latin-1") as f:
            text = f.read()
        with open(os.path.join(SAMPLES, "layout1", "g168spec.ini"), encoding="latin-1") as f:
            self.write("g168spec.ini", f.read())
        self.import_file("suite.csv", text)
        wb = self.workbook("suite.xlsx")
        self.assertEqual(len(wb.worksheets), FACTS["runs"][1])
        ws = wb.worksheets[0]
        self.assertEqual(ws.max_row, 752)
        self.assertEqual(ws["G8"].value, "75.2")
        self.assertEqual(ws["C2"].value, -6)
        self.assertEqual(ws["E752"].value in ("PASS", "FAIL"), True)


class Frame(ImportCase):
    """The frame of a sheet for every layout, with the limits on and off."""

    def check_box(self, ws, top_left, bottom_right):
        (c1, r1), (c2, r2) = top_left, bottom_right
        for col in range(c1, c2 + 1):
            for row in range(r1, r2 + 1):
                b = ws.cell(row=row, column=col).border
                edges = {"top": row == r1, "bottom": row == r2, "left": col == c1, "right": col == c2}
                for edge, expected in edges.items():
                    side = getattr(b, edge)
                    if expected:
                        self.assertEqual(side.style, "slantDashDot", (ws.title, row, col, edge))
                        self.assertEqual(side.color.rgb, LABEL)
                    else:
                        self.assertIsNone(side.style, (ws.title, row, col, edge))

    def test_frame_per_layout(self):
        for layout in range(4):
            for apply in (False, True):
                with self.subTest(layout=layout, apply=apply):
                    name = f"l{layout}{int(apply)}.csv"
                    self.import_file(name, result_file(layout, [record(layout, "G.168(2007) 2Aa - Frame test", levels(20))]),
                                     apply=apply)
                    ws = self.workbook(name[:-4] + ".xlsx").worksheets[0]
                    self.check_frame(ws, layout, apply)

    def check_frame(self, ws, layout, apply):
        last = 7 if layout == 0 else 8
        widths = {"C": 11, "F": 14, "G": 44}
        if layout >= 2:
            widths["H"] = 14
        for col, width in widths.items():
            self.assertAlmostEqual(ws.column_dimensions[col].width, width, delta=0.75)
        if layout < 2:
            self.assertNotIn("H", [k for k, d in ws.column_dimensions.items() if d.width])
        labels = ["Date", "Time", "Name", "Span", "Channel(s)"] + (["Duration(sec)"] if layout == 0 else ["Destination", "Duration(sec)"])
        self.assertEqual([ws["F%d" % r].value for r in range(2, last + 1)], labels)
        self.assertEqual(ws["F8"].value if layout == 0 else "x", None if layout == 0 else "x")
        for r in range(2, last + 1):
            self.assertEqual(ws["F%d" % r].fill.fgColor.rgb, LABEL)
            self.assertEqual(ws["G%d" % r].alignment.horizontal, "left")
        self.check_box(ws, (6, 2), (7, last))
        self.assertEqual(ws["F1"].value, "Sheet Name:")
        self.assertEqual(ws["F1"].alignment.horizontal, "right")
        self.assertNotEqual(ws["F1"].fill.fgColor.rgb, LABEL)
        self.assertEqual(ws["G1"].value, ws.title)
        self.assertEqual(ws["F10"].value, "Filename:")
        self.assertTrue(ws["G10"].value.startswith(WRAPPED), ws["G10"].value)
        values = ["03/15/2011", "14:22:05", "G.168(2007) 2Aa - Frame test", "Span A", "1"]
        values += ["2.1"] if layout == 0 else ["ECAN 1", "2.1"]
        self.assertEqual([ws["G%d" % r].value for r in range(2, last + 1)], values)

        heads = ["Time(sec)", "Level(dB)"] + (["G.168 Spec", None, "Status"] if apply else [None, None, None])
        self.assertEqual([ws.cell(row=1, column=c).value for c in range(1, 6)], heads)
        for c in range(1, 6):
            filled = c <= 2 or apply
            self.assertEqual(ws.cell(row=1, column=c).fill.fgColor.rgb == LABEL, filled, c)

        if layout >= 2:
            names = ["L Rin", "L Sgen", "Freq", "Hybrid", "Model#", "Level", "Delay"]
            if layout == 3:
                names += ["Jitter Buffer(ms)", "Packet Size(ms)"]
            bottom = 10 if layout == 3 else 8
            self.assertEqual([ws["H%d" % r].value for r in range(2, bottom + 1)], names)
            self.assertEqual(ws["H1"].value, "Test Parameters:")
            self.check_box(ws, (8, 2), (9, 4))
            self.check_box(ws, (8, 5), (9, 8))
            conditions = ["-20", "-40", "1004", None, "1", "-6.9", "5"]
            if layout == 3:
                self.check_box(ws, (8, 9), (9, 10))
                conditions += ["60", "20"]
            self.assertEqual([ws["I%d" % r].value for r in range(2, bottom + 1)], conditions)
            for r in range(2, bottom + 1):
                self.assertEqual(ws["H%d" % r].fill.fgColor.rgb, LABEL)
                self.assertEqual(ws["I%d" % r].alignment.horizontal, "left")
            if layout == 2:
                self.assertIsNone(ws["H9"].value)
                self.assertIsNone(ws["H9"].border.left.style)
        else:
            self.assertTrue(all(ws.cell(row=r, column=c).value is None for r in range(1, 12) for c in (8, 9)))


class DataAndChart(ImportCase):
    PX_PER_COLUMN = 64
    PX_PER_ROW = 20

    def column_px(self, widths, col):
        return int(widths[col] * 7 + 0.5) + 5 if col in widths else self.PX_PER_COLUMN

    def anchor_px(self, anchor, widths):
        def ns(tag):
            return "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}" + tag
        col = int(anchor.find(ns("col")).text)
        x = sum(self.column_px(widths, c) for c in range(col)) + int(anchor.find(ns("colOff")).text) / 9525
        row = int(anchor.find(ns("row")).text)
        y = row * self.PX_PER_ROW + int(anchor.find(ns("rowOff")).text) / 9525
        return x, y

    def test_columns_and_chart_of_each_kind(self):
        self.write("g168spec.ini", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -10\nT1 = 100\nL1 = -10\n"
                                   "[A9]\nPARAMS: = 4\nT0 = 0\nL0 = -40\nT1 = 100\nL1 = -40\n"
                                   "[A8]\nPARAMS: = 4\nT0 = 0\nL0 = -5\nT1 = 100\nL1 = -5\n")
        records = [record(1, "G.168(2007) 2Aa - Convergence w/NLP", levels(693)),
                   record(1, "G.168(2007) Noise-Pt. 1", levels(751)),
                   record(1, "G.168(2007) 8  - Non-divergence", levels(693)),
                   record(1, "G.168(2007) 2Bb - no section", levels(693))]
        self.import_file("kinds.csv", result_file(1, records))
        xlsx = self.path("kinds.xlsx")
        wb = self.workbook("kinds.xlsx")
        expected = [("C", 694, 2), ("D", 752, 3), ("D", 694, 3), ("B", 694, 1)]
        for number, (ws, (last_col, last_row, count)) in enumerate(zip(wb.worksheets, expected), start=1):
            with self.subTest(sheet=ws.title):
                self.assertEqual(ws["A2"].value, 0.1)
                self.assertAlmostEqual(ws["A%d" % last_row].value, 0.1 * (last_row - 1))
                self.assertEqual(ws["B2"].value, -6)
                self.assertAlmostEqual(ws["B%d" % last_row].value, -6 - 0.1 * (last_row - 2))
                self.assertIsNone(ws["B%d" % (last_row + 1)].value)
                root, drawing = chart_of_sheet(xlsx, number)
                chart = chart_summary(root)
                quoted = "'%s'" % ws.title
                self.assertTrue(chart["line"])
                self.assertEqual(len(chart["series"]), count)
                for i, (cat, val) in enumerate(chart["series"]):
                    col = "BCD"[i]
                    self.assertEqual(cat, f"{quoted}!$A$2:$A${last_row}")
                    self.assertEqual(val, f"{quoted}!${col}$2:${col}${last_row}")
                self.assertEqual(chart["title"], ws["G4"].value)
                self.assertEqual(chart["category_title"], "Time(sec)")
                self.assertEqual(chart["value_title"], "Level(dB)")
                self.assertFalse(chart["legend"])
                self.assertEqual(chart["major_ticks"], "none")
                # For reading: time labels below the plot, one every 10 s
                # of 0.1 s samples, whole decibels.
                c = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
                cat_ax, val_ax = root.find(f".//{c}catAx"), root.find(f".//{c}valAx")
                self.assertEqual(cat_ax.find(c + "tickLblPos").get("val"), "low")
                self.assertEqual([cat_ax.find(c + tag).get("val") for tag in ("tickLblSkip", "tickMarkSkip")],
                                 ["100", "100"])
                self.assertEqual((val_ax.find(c + "numFmt").get("formatCode"),
                                  val_ax.find(c + "numFmt").get("sourceLinked")), ("0", "0"))
                widths = {2: 11, 5: 14, 6: 44}
                anchor = drawing[0]
                ns = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
                left, top = self.anchor_px(anchor.find(ns + "from"), widths)
                right, bottom = self.anchor_px(anchor.find(ns + "to"), widths)
                self.assertEqual((left * 0.75, top * 0.75), (252, 144))
                self.assertEqual(((right - left) * 0.75, (bottom - top) * 0.75), (432, 288))
        noise, band15, plain = wb.worksheets[1], wb.worksheets[2], wb.worksheets[3]
        self.assertEqual((noise["C2"].value, noise["D2"].value), (-38, -42))
        self.assertEqual((band15["C2"].value, band15["D2"].value), (-5, -2))
        self.assertEqual([plain.cell(row=2, column=c).value for c in (3, 4, 5)], [None, None, None])
        self.assertEqual(plain["C1"].value, "G.168 Spec")


class LastSample(ImportCase):
    """A short record's 693rd sample is shown and judged like the others:
    the only failing sample of a run makes it FAIL."""

    def test_only_the_last_sample_fails(self):
        self.write("g168spec.ini", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -20\nT1 = 100\nL1 = -20\n")
        samples = [-60.0] * 692 + [0.0]
        for layout in (1, 2, 3):
            with self.subTest(layout=layout):
                name = "last%d" % layout
                self.import_file(name + ".csv", result_file(layout, [record(layout, "G.168(2007) 2Aa - x", samples)]))
                xlsx = self.path(name + ".xlsx")
                ws = openpyxl.load_workbook(xlsx).worksheets[0]
                self.assertEqual(ws.max_row, 694)
                self.assertAlmostEqual(ws["A694"].value, 69.3)
                self.assertEqual(ws["B694"].value, 0)
                self.assertEqual(ws["E694"].value, "FAIL")
                self.assertEqual([ws["E%d" % r].value for r in range(2, 694)], ["PASS"] * 692)
                self.assertEqual(ws["G8"].value, "69.3")
                series = chart_summary(chart_of_sheet(xlsx, 1)[0])["series"]
                self.assertEqual([val.split("!")[1] for _, val in series], ["$B$2:$B$694", "$C$2:$C$694"])


class Verdicts(ImportCase):
    INI = ("[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -20\nT1 = 100\nL1 = -20\n"
           "[A9]\nPARAMS: = 4\nT0 = 0\nL0 = -40\nT1 = 100\nL1 = -40\n"
           "[A8]\nPARAMS: = 4\nT0 = 0\nL0 = -5\nT1 = 100\nL1 = -5\n"
           "[Ab2]\nPARAMS: = 4\nT0 = 0\nL0 = 0\nT1 = 100\nL1 = 0\n"
           "[B9]\nPARAMS: = 4\nT0 = 0\nL0 = 0\nT1 = 100\nL1 = 0\n")

    def test_each_rule_at_its_boundaries(self):
        self.write("g168spec.ini", self.INI)
        cases = [
            ("G.168(2007) 2Aa - general", [-20.0, -20.1, -19.9], ["FAIL", "PASS", "FAIL"], None),
            ("G.168(2007) Noise-Pt. 1", [-38.0, -37.9, -42.0, -42.1], ["PASS", "FAIL", "PASS", "FAIL"], (-38, -42)),
            ("G.168(2007) 8  - band", [2.0, 2.1, -2.0, -2.1], ["PASS", "FAIL", "PASS", "FAIL"], (-5, -2)),
            ("G.168(2007) 2Ab - none required", [-80.0, 10.0], ["NoRq", "NoRq"], None),
            ("G.168(2007) Noise-Pt. 2", [-80.0, 0.0], ["NoRq", "NoRq"], (0, 0)),
        ]
        records = [record(1, name, values + [0.0]) for name, values, _, _ in cases]
        self.import_file("verdicts.csv", result_file(1, records))
        wb = self.workbook("verdicts.xlsx")
        colours = {"PASS": "FF00FF00", "FAIL": "FFFF0000", "NoRq": "FF000000"}
        for ws, (name, values, verdicts, band) in zip(wb.worksheets, cases):
            with self.subTest(test=name):
                rows = range(2, 2 + len(values))
                self.assertEqual([ws["E%d" % r].value for r in rows], verdicts)
                self.assertEqual([ws["E%d" % r].font.color.rgb for r in rows], [colours[v] for v in verdicts])
                if band:
                    self.assertEqual((ws["C2"].value, ws["D2"].value), band)
                else:
                    self.assertIsNone(ws["D2"].value)


class LimitsPerLayout(ImportCase):
    """Apply on: layouts 0 and 1 read the parameter file, 2 and 3 compute."""

    def test_each_layout_gets_its_limit(self):
        self.write("g168spec.ini", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -7\nT1 = 100\nL1 = -7\n")
        for layout, first, last in ((0, -7, -7), (1, -7, -7), (2, -6, -45), (3, -6, -45)):
            with self.subTest(layout=layout):
                name = f"limit{layout}.csv"
                self.import_file(name, result_file(layout, [record(layout, "G.168(2007) 2Aa - x", levels(30))]))
                ws = self.workbook(name[:-4] + ".xlsx").worksheets[0]
                self.assertEqual(ws["C2"].value, first)
                self.assertEqual(ws["E2"].value, "PASS" if -6.0 < first else "FAIL")
                self.assertEqual(ws["C31"].value, last)
                self.assertEqual(ws["E31"].value, "PASS" if -8.9 < last else "FAIL")
                self.assertIsNone(ws["C32"].value)


class Sheets(ImportCase):
    def test_five_records_reuse_three_sheets_then_add_two_with_suffixes(self):
        names = ["G.168(2007) 2Aa - Convergence", "G.168(2007) 2Aa - Convergence", "G.168(2007) 3C - Talk",
                 "G.168(2007) 2Aa - Convergence", "G.168(2007) 3C - Talk"]
        self.import_file("five.csv", result_file(1, [record(1, n, levels(5)) for n in names]), apply=False)
        wb = self.workbook("five.xlsx")
        self.assertEqual(wb.sheetnames, ["2Aa - Convergence", "2Aa - Convergence-01", "3C - Talk",
                                         "2Aa - Convergence-02", "3C - Talk-01"])
        self.assertEqual([ws["G1"].value for ws in wb.worksheets], wb.sheetnames)

    def test_names_are_cut_to_fit_their_suffix(self):
        prefix = "G.168(2007) "
        cases = [("A" * 27, "A" * 27 + "-01"), ("B" * 28, "B" * 25 + "-01"), ("C" * 29, "C" * 26 + "-01"),
                 ("D" * 40, "D" * 27 + "-01"), ("Fax: Caller/x", "Fax  Caller x-01"), ("", "G.168-01")]
        records = []
        for base, _ in cases:
            records += [record(1, prefix + base if base else "G.168", levels(3))] * 2
        self.import_file("cut.csv", result_file(1, records), apply=False)
        names = self.workbook("cut.xlsx").sheetnames
        for i, (base, suffixed) in enumerate(cases):
            self.assertEqual(names[2 * i + 1], suffixed, base)
            self.assertLessEqual(len(names[2 * i]), 30)
        self.assertEqual(names[0], "A" * 27)
        self.assertEqual(names[6], "D" * 30)
        self.assertEqual(names[10], "G.168")

    def test_an_invalid_name_stops_the_import_and_keeps_the_sheets_written(self):
        records = [record(1, "G.168(2007) 2Aa - good", levels(5)), record(1, "G.168(2007) what?", levels(5)),
                   record(1, "G.168(2007) 3C - never", levels(5))]
        rc, out, err = self.import_file("bad.csv", result_file(1, records), apply=False, expect=1)
        self.assertIn("must not contain", err)
        self.assertIn("Partial workbook saved as " + self.path("bad.xlsx") + ": 1 of 3 runs.", err)
        self.assertNotIn("Result file processing complete.", out + err)
        wb = self.workbook("bad.xlsx")
        self.assertEqual(wb.sheetnames[0], "2Aa - good")
        self.assertEqual(wb.worksheets[1]["F2"].value, "Date")
        self.assertEqual(wb.sheetnames[1], "Sheet2")
        self.assertEqual(len(wb.worksheets), 3)


class Records(ImportCase):
    def test_damaged_and_empty_records_still_get_a_sheet(self):
        records = [record(0, "G.168(2007) 2Aa - no samples", []),
                   record(0, "G.168(2007) 2Ab - short", levels(100)),
                   "just a line with G.168 in it",
                   record(0, "g.168 lower case is not a record", levels(3)),
                   HEADERS[0]]
        self.import_file("damaged.csv", result_file(0, records), apply=True)
        wb = self.workbook("damaged.xlsx")
        self.assertEqual(len(wb.worksheets), 3)
        empty, short, bare = wb.worksheets
        self.assertEqual(empty["G7"].value, "0.1")
        self.assertIsNone(empty["A2"].value)
        self.assertIsNone(chart_of_sheet(self.path("damaged.xlsx"), 1)[0])
        self.assertEqual(short.max_row, 101)
        self.assertEqual(short["G7"].value, "10.1")
        self.assertEqual(bare["G2"].value, "just a line with G.168 in it")
        self.assertIsNone(bare["G4"].value)
        self.assertEqual(bare.title, "Test")


class Overflow(ImportCase):
    def test_numbers_beyond_double_range_keep_the_file_valid(self):
        records = [record(2, "G.168(2007) 3C - huge", [1e308, -1e308, 5.0], interval="1e308",
                          conditions=("-1e308", "1e308", "1004", "1", "-6.9", "5"))]
        self.import_file("huge.csv", result_file(2, records), apply=True)
        ws = self.workbook("huge.xlsx").worksheets[0]
        self.assertEqual(ws["A2"].value, 1e308)
        self.assertEqual(ws["A3"].value, "#NUM!")
        self.assertEqual(ws["B2"].value, 1e308)
        self.assertIn(ws["E2"].value, ("PASS", "FAIL", "NoRq"))
        import re
        import zipfile
        with zipfile.ZipFile(self.path("huge.xlsx")) as z:
            sheet = z.read("xl/worksheets/sheet1.xml").decode()
        self.assertIsNone(re.search(r"<v>-?(inf|nan)", sheet, re.IGNORECASE))


class Files(ImportCase):
    def test_workbooks_never_replace_and_output_replaces_on_request(self):
        text = result_file(1, [record(1, "G.168(2007) 2Aa - x", levels(5))])
        self.write("run.xlsx", "the user's own file")
        self.import_file("run.csv", text, apply=False)
        with open(self.path("run.xlsx")) as f:
            self.assertEqual(f.read(), "the user's own file")
        self.assertEqual(self.workbook("run (2).xlsx").sheetnames[0], "2Aa - x")
        self.import_file("run.csv", text, apply=False)
        self.assertTrue(os.path.exists(self.path("run (3).xlsx")))
        rc, out, _ = self.run_cli("--output", "named.xlsx", "run.csv")
        self.assertEqual(rc, 0)
        self.write("named.xlsx", "old")
        rc, _, err = self.run_cli("--output", "named.xlsx", "run.csv")
        self.assertEqual(rc, 0)
        self.assertIn("Workbook saved as " + self.path("named.xlsx") + ".", err)
        self.assertEqual(self.workbook("named.xlsx").sheetnames[0], "2Aa - x")
        leftovers = [n for n in os.listdir(self.dir) if n.startswith(".")]
        self.assertEqual(leftovers, [])

    def test_more_sheets_than_open_files_allowed(self):
        import resource
        import subprocess
        from kovan_e2e import CLI
        self.write("many.csv", result_file(1, [record(1, f"G.168(2007) 3C - run {i}", levels(20)) for i in range(150)]))
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        done = subprocess.run([CLI, "many.csv"], cwd=self.dir, capture_output=True, text=True,
                              preexec_fn=limit, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        wb = self.workbook("many.xlsx")
        self.assertEqual(len(wb.worksheets), 150)
        self.assertEqual(wb.sheetnames[149], "3C - run 149")
        self.assertEqual(wb.worksheets[149]["B21"].value, -7.9)

    def test_utf16_file_is_converted_and_imported(self):
        text = result_file(2, [record(2, "G.168(2007) 2Aa - Größe", levels(10))])
        self.write("wide.csv", b"\xff\xfe" + text.encode("utf-16-le"))
        rc, out, err = self.run_cli("--apply-spec", "wide.csv")
        self.assertEqual(rc, 0, err)
        with open(self.path("wide.csv"), "rb") as f:
            self.assertEqual(f.read(), text.encode("latin-1"))
        self.assertTrue(os.path.exists(self.path("wide.bak")))
        ws = self.workbook("wide.xlsx").worksheets[0]
        self.assertEqual(ws["G4"].value, "G.168(2007) 2Aa - Größe")
        self.assertEqual(ws.title, "2Aa - Größe")


@unittest.skipUnless(shutil.which("soffice"), "LibreOffice (soffice) is not installed")
class FileNameCell(ImportCase):
    """G10 shows the workbook's path in LibreOffice, which calculates it, and
    to readers that do not calculate, through its cached value."""

    # A folder name with the characters a file URL escapes.
    FOLDER = "a b#[c]%d'e{f}^g&\u00e9|`<x>\""

    def test_libreoffice_shows_the_path_and_readers_the_cached_one(self):
        folder = self.path(self.FOLDER)
        os.mkdir(folder)
        records = [record(2, "G.168(2007) 2Aa - first", levels(5)), record(2, "G.168(2007) 2Ba - second", levels(5))]
        with open(os.path.join(folder, "t.csv"), "w", encoding="utf-8") as f:
            f.write(result_file(2, records))
        rc, out, err = self.run_cli("-o", os.path.join(folder, "book one.xlsx"), os.path.join(folder, "t.csv"))
        self.assertEqual(rc, 0, out + err)
        saved = os.path.join(folder, "book one.xlsx")
        formulas = openpyxl.load_workbook(saved)
        cached = openpyxl.load_workbook(saved, data_only=True)
        for ws in formulas.worksheets[:2]:
            self.assertTrue(ws["G10"].value.startswith(WRAPPED), ws["G10"].value)
            self.assertEqual(cached[ws.title]["G10"].value, saved)
        # A copy elsewhere shows where it is, not the cached path: LibreOffice
        # calculated it.
        copy = self.path("moved %20 here.xlsx")
        shutil.copy(saved, copy)
        done = soffice(CSV_EVERY_SHEET, self.path("csv"), [saved, copy], timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for book in (saved, copy):
            stem = os.path.basename(book)[:-5]
            for ws in formulas.worksheets[:2]:
                with open(self.path(f"csv/{stem}-{ws.title}.csv"), newline="", encoding="utf-8") as f:
                    rows = list(csv.reader(f))
                self.assertEqual(rows[9][5:7], ["Filename:", book], (stem, ws.title))


if __name__ == "__main__":
    unittest.main()
