"""End-to-end: how the workbooks print. The sample suites are imported with
the limits and the Summary, printed to PDF by LibreOffice once per suite and
read back page by page with pdftotext; openpyxl reads the page setup back.
A generated 40-run report is printed with one page per run and a Summary
whose words are read at their size (pdftotext -bbox), the overview on pages
of its own under its own headings; the charts' XML says what readers would
otherwise guess."""

import os
import re
import shutil
import statistics
import subprocess
import unittest
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

from kovan_e2e import (CLI, NS, SAMPLES, SAMPLES_MISSING, ImportCase, LibreOfficeProfile, chart_of_sheet,
                       keep_workbook, record, result_file, soffice)
from test_summary import sheet_verdict

MISSING = [tool for tool in ("soffice", "pdftotext") if not shutil.which(tool)]
FOOTER = re.compile(r"^(.*?) (\S.*?) Page (\d+) of (\d+)$")


def words(text):
    return " ".join(text.split())


def verdict_line(ws):
    """The start of the line a run sheet's printed page begins with, as the
    sheet's own columns judge the run: the verdict and, for a FAIL, its
    count, its first FAIL and whether its worst sample lies on the limit."""
    samples, fails, first_fail, worst, _, verdict = sheet_verdict(ws)
    if verdict == "FAIL":
        at = "at the " + ("band's edge" if ws["D2"].value is not None else "limit") if round(worst, 2) == 0 \
            else "%.2f dB" % worst
        return f"FAIL: {fails} of {samples} samples fail, first at {first_fail:g} s; worst {at}"
    if verdict == "PASS":
        return "PASS: worst %.2f dB" % -worst
    return {"NoRq": "NoRq: none of", None: "No limit:"}[verdict]


FAIL_MARK = re.compile(rb"0\.75294\d* 0 0 RG")  # the outline of a failing sample's dot, C00000


def failing_sample_marks(pdf):
    """The strokes in the failing samples' dark red in a PDF of
    LibreOffice's, which nothing but their dots is outlined in (the
    Summary's FAIL bars are filled only)."""
    import zlib
    with open(pdf, "rb") as f:
        data = f.read()
    count = 0
    for stream in re.finditer(rb"stream\r?\n(.*?)\r?\nendstream", data, re.S):
        try:
            count += len(FAIL_MARK.findall(zlib.decompress(stream.group(1))))
        except zlib.error:
            pass
    return count


def check_fail_markers(test, xlsx, wb):
    """Each run chart's level series marks exactly the sheet's FAIL rows,
    as dots of dark red on its points (c:dPt); the other series none.
    Returns the number of FAIL samples."""
    total = 0
    for number, ws in enumerate(wb.worksheets, 1):
        if not isinstance(ws["A2"].value, (int, float)):
            continue
        root, _ = chart_of_sheet(xlsx, number)
        series = root.findall(".//c:lineChart/c:ser", NS)
        failing = [r - 2 for r in range(2, ws.max_row + 1) if ws.cell(row=r, column=5).value == "FAIL"]
        marked = [int(p.find("c:idx", NS).get("val")) for p in series[0].findall("c:dPt", NS)
                  if p.find("c:marker/c:spPr/a:solidFill/a:srgbClr", NS).get("val") == "C00000"]
        test.assertEqual(marked, failing, ws.title)
        test.assertEqual([len(s.findall("c:dPt", NS)) for s in series[1:]], [0] * (len(series) - 1), ws.title)
        total += len(failing)
    return total


def check_verdict_lines(sheets, pages):
    """The problems of the pages of run sheets whose first line does not
    state the sheet's verdict; pages by sheet title."""
    problems = []
    for ws in sheets:
        expected = verdict_line(ws)
        for n, page in enumerate(pages.get(words(ws.title), []), 1):
            text = words(page)
            if not text.startswith(expected):
                problems.append(f"{ws.title} page {n}: {text[:100]!r}, not {expected!r}")
    return problems


def margin_chart_names(xlsx):
    """The names of the margin chart's bars, as its category cache holds
    them, in the order of their cells; None without the chart."""
    with zipfile.ZipFile(xlsx) as z:
        for part in sorted(z.namelist()):
            if re.match(r"xl/charts/chart\d+\.xml$", part):
                ser = ET.fromstring(z.read(part)).find(".//c:barChart/c:ser", NS)
                if ser is not None:
                    return [p.text for p in ser.findall("c:cat//c:pt/c:v", NS)]
    return None


def unnamed_bars(xlsx, pdf):
    """The problems of the margin chart as LibreOffice printed it: the
    names of bars left without their name, or names out of the order of
    the bars from the top down. Read in drawing order (pdftotext -raw), the
    page with the chart's title holds the names a line each, one after
    another, cells' texts being lines with other words."""
    names = [words(n) for n in margin_chart_names(xlsx)]
    pages = [n for n, page in enumerate(pdf_pages(pdf), 1) if "Worst margin by" in words(page)]
    if len(pages) != 1:
        return [f"the chart's title on pages {pages}"]
    done = subprocess.run(["pdftotext", "-raw", "-f", str(pages[0]), "-l", str(pages[0]), pdf, "-"],
                          capture_output=True, text=True)
    lines = [words(line) for line in done.stdout.splitlines()]
    missing = [n for n in names if n not in lines]
    if missing:
        return [f"{len(missing)} of {len(names)} bars unnamed: {missing[:10]}"]
    if not any(lines[i:i + len(names)] == names for i in range(len(lines))):
        return [f"names not in the bars' order: {[n for n in lines if n in names][:10]}"]
    return []


OVERVIEW_HEADINGS = ["Test", "Runs", "FAIL Runs", "PASS Runs", "Worst Margin(dB)", "Worst Run"]
TABLE_HEADINGS = ["Sheet Name", "Test Name", "Date", "Time", "Channel(s)", "Samples", "Verdict", "Reason"]


def check_overview_pages(test, summary, overview):
    """The Summary's pages and the Overview's, as their words: each page
    under its own headings, which repeat atop each of its pages, the
    overview's on none of the Summary's and the table's on none of the
    Overview's."""
    test.assertTrue(summary, "no Summary page")
    test.assertTrue(overview, "no Overview page")
    for n, page in enumerate(summary, 1):
        test.assertNotIn("Runs", page.split(), f"Summary page {n}")
    for n, page in enumerate(overview, 1):
        found = page.split()
        for heading in OVERVIEW_HEADINGS:
            for word in heading.split():
                test.assertIn(word, found, f"Overview page {n}: {heading}")
        for heading in TABLE_HEADINGS:
            test.assertNotIn(heading, page, f"Overview page {n}")


def locale_installed(name):
    done = subprocess.run(["locale", "-a"], capture_output=True, text=True)
    return name.lower().replace("-", "") in done.stdout.lower().replace("-", "")


class PageSetup(ImportCase):
    """openpyxl reads back the page setup of run sheets and the Summary."""

    def import_with(self, env, name):
        records = [record(2, "G.168(2007) 2Aa - first", [-6.0 - i for i in range(40)]),
                   record(2, "G.168(2007) 2Ba - second", [-6.0 - i for i in range(40)])]
        self.write(name + ".csv", result_file(2, records))
        done = subprocess.run([CLI, "-a", "-s", name + ".csv"], cwd=self.dir,
                              capture_output=True, text=True, env=dict(os.environ, **env), timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return self.workbook(name + ".xlsx")

    def test_run_sheets_and_summary_print_landscape_one_page_wide(self):
        wb = self.import_with({"LC_ALL": "C"}, "R&D run")
        summary, runs, overview = wb.worksheets[0], wb.worksheets[1:3], wb["Overview"]
        # The Overview upright: its chart has a line per bar.
        for ws, titles, breaks, orientation in [(summary, "$1:$2", [], "landscape"),
                                                (overview, "$1:$2", [], "portrait")] + \
                [(ws, "$1:$1", [], "landscape") for ws in runs]:
            with self.subTest(sheet=ws.title):
                self.assertEqual(ws.page_setup.orientation, orientation)
                self.assertEqual((ws.page_setup.fitToWidth, ws.page_setup.fitToHeight), (1, 0))
                self.assertTrue(ws.sheet_properties.pageSetUpPr.fitToPage)
                self.assertEqual(int(ws.page_setup.paperSize), 9)
                self.assertEqual(ws.print_title_rows, titles)
                # The "&" of the file name is doubled: it is no code.
                self.assertEqual(ws.oddFooter.left.text, "R&&D run.csv")
                self.assertEqual(ws.oddFooter.center.text, "&A")
                self.assertEqual(ws.oddFooter.right.text, "Page &P of &N")
                self.assertEqual([b.id for b in ws.row_breaks.brk], breaks)
                self.assertTrue(all(b.man for b in ws.row_breaks.brk))

    def test_paper_follows_the_locale(self):
        cases = [("C", 9), ("de_DE.UTF-8", 9), ("en_US.UTF-8", 1), ("en_CA.UTF-8", 1)]
        for n, (name, paper) in enumerate(cases):
            if name != "C" and not locale_installed(name):
                continue
            with self.subTest(locale=name):
                wb = self.import_with({"LC_ALL": "", "LANG": "C", "LC_PAPER": name}, f"paper{n}")
                for ws in wb.worksheets[:3]:
                    self.assertEqual(int(ws.page_setup.paperSize), paper, ws.title)


@unittest.skipIf(MISSING, f"not installed: {' '.join(MISSING)}")
class PrintedSuites(LibreOfficeProfile, ImportCase):
    """LibreOffice's PDF of each sample suite: each run sheet's first page
    holds its run block and its whole chart, no chart is cut, every page
    has the footer, and the Summary is one page wide."""

    def pages(self, layout):
        folder = os.path.join(SAMPLES, f"layout{layout}")
        if not os.path.isdir(folder):
            self.skipTest(SAMPLES_MISSING)
        source = [f for f in sorted(os.listdir(folder)) if f.endswith(".csv")][0]
        for f in os.listdir(folder):
            shutil.copy(os.path.join(folder, f), self.path(f))
        rc, out, err = self.run_cli("-a", "-s", "-o", "suite.xlsx", source)
        self.assertIn(rc, (0, 1), out + err)
        keep_workbook(self.path("suite.xlsx"))
        done = soffice("pdf", self.path("pdf"), [self.path("suite.xlsx")], self.profile, timeout=1200)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        done = subprocess.run(["pdftotext", "-layout", self.path("pdf/suite.pdf"), "-"], capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        pages = done.stdout.split("\f")
        if pages and not pages[-1].strip():
            pages.pop()
        return source, pages, openpyxl.load_workbook(self.path("suite.xlsx"))

    def check_suite(self, layout):
        source, pages, wb = self.pages(layout)
        per_sheet = {}
        problems = []
        for number, page in enumerate(pages, 1):
            lines = [words(line) for line in page.splitlines() if line.strip()]
            match = FOOTER.match(lines[-1]) if lines else None
            if not match or match.group(1) != source or int(match.group(3)) != number or \
                    int(match.group(4)) != len(pages):
                problems.append(f"page {number}: no footer: {lines[-1:]!r}")
                continue
            per_sheet.setdefault(match.group(2), []).append(words(page))
        summary, overview = per_sheet.get("Summary", []), per_sheet.get("Overview", [])
        # One page wide: every Summary page holds its first and its last column.
        self.assertTrue(summary, "no Summary page")
        for page in summary:
            self.assertIn("Sheet Name", page)
            self.assertIn("Reason", page)
        # The overview and the chart of the margins on pages of their own,
        # under the overview's headings.
        check_overview_pages(self, summary, overview)
        self.assertTrue(any("Worst margin by run" in page for page in overview))
        runs = wb.worksheets[1:-1]
        self.assertEqual(wb.sheetnames[-1], "Overview")
        for ws in runs:
            # The chart's title may wrap: its start is enough to find it.
            title = words(ws["G4"].value)[:20]
            sheet_pages = per_sheet.get(words(ws.title))
            if not sheet_pages:
                problems.append(f"{ws.title}: not printed")
                continue
            first = sheet_pages[0]
            # The run block, the chart's title and both axis titles (each
            # also a heading of the sample columns) are on the first page.
            for text in ("Date", "Duration(sec)", "Filename:") + (("Test Parameters:",) if layout >= 2 else ()):
                if text not in first:
                    problems.append(f"{ws.title}: first page without {text!r}")
            if first.count(title) < 2 or first.count("Time(sec)") < 2 or first.count("Level(dB)") < 2:
                problems.append(f"{ws.title}: chart not whole on the first page")
            for n, page in enumerate(sheet_pages[1:], 2):
                if title in page or page.count("Time(sec)") > 1:
                    problems.append(f"{ws.title}: chart on page {n} of the sheet")
        # Each run's page says its verdict in its header, the tab's colour
        # being no part of a print.
        problems += check_verdict_lines(runs, per_sheet)
        self.assertEqual(problems[:20], [])
        # Each failing sample a dot on its chart, in the file and on paper.
        fails = check_fail_markers(self, self.path("suite.xlsx"), wb)
        self.assertGreater(fails, 0)
        # LibreOffice sets a colour once for what it draws in a row, and
        # under load it sometimes draws two dots in a row: at most one
        # stroke in the dots' colour per failing sample, and some.
        marks = failing_sample_marks(self.path("pdf/suite.pdf"))
        self.assertTrue(fails // 2 <= marks <= fails, (marks, fails))
        # Every bar of the margin chart named beside it, from the top down.
        self.assertEqual(unnamed_bars(self.path("suite.xlsx"), self.path("pdf/suite.pdf")), [])

    def test_layout1_suite(self):
        self.check_suite(1)

    def test_layout2_suite(self):
        self.check_suite(2)


# The 27 G.168 tests by name, as a suite cycles through them.
TESTS = ["2Aa - Convergence w/NLP", "2Ab - Convergence w/o NLP", "2Ba - Convergence & Steady State w/NLP",
         "2Bb - Convergence & Steady State w/o NLP", "2Ca - Convergence w/NLP-Background Noise",
         "2Cb - Steady State w/o NLP-Background Noise", "2Cc - Convergence w/o NLP-Background Noise",
         "3A - Double Talk Low Level", "3Ba - Double Talk High Level", "3Bb - Double Talk High Level w/o NLP",
         "3C - Double Talk Simulated Conversation", "4  - Leak Rate", "5  - Infinite Return Loss Convergence",
         "6  - Non-divergence narrow-band signals", "7  - Stability", "8  - Non-divergence", "Noise-Pt. 1",
         "Noise-Pt. 2", "Noise-Pt. 3", "Fax: Caller Side w/NLP", "Fax: Caller Side w/o NLP",
         "Fax: Called Side w/NLP", "Fax: Called Side w/o NLP", "13A  - GSMFR", "13B  - GSMFR",
         "15A  - Tandem Echo Cancellers", "15B  - Tandem Echo Cancellers"]


def suite(runs, samples=693):
    """A layout-2 result file of runs runs through the 27 tests, each
    converging from -6 dB to a floor, some failing."""
    records = []
    for r in range(runs):
        floor = -55.0 - (r % 16)
        levels = [round(floor + (-6.0 - floor) * 0.78 ** i + (i * 7 % 11) / 10 - 0.5, 1) for i in range(samples)]
        records.append(record(2, "G.168(2007) " + TESTS[r % 27], levels, time=f"14:{r // 60 % 60:02d}:{r % 60:02d}",
                              channels=str(1 + r % 24)))
    return result_file(2, records)


def pdf_pages(path):
    done = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True)
    pages = done.stdout.split("\f")
    if pages and not pages[-1].strip():
        pages.pop()
    return pages


def footer_sheet(page):
    lines = [words(line) for line in page.splitlines() if line.strip()]
    match = FOOTER.match(lines[-1]) if lines else None
    return match.group(2) if match else None


def median_word_height(path, page):
    """The median height in points of the words on a page of a PDF, as
    pdftotext -bbox gives their boxes."""
    done = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), path, "-"],
                          capture_output=True, text=True)
    boxes = re.findall(r'<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)"', done.stdout)
    return statistics.median(float(b) - float(a) for a, b in boxes)


@unittest.skipIf(MISSING, f"not installed: {' '.join(MISSING)}")
class ReportPages(LibreOfficeProfile, ImportCase):
    """One conversion of three workbooks: a 40-run report prints its Summary
    at a readable size and then one page per run with its parameters, its
    whole chart and its verdict; with --print-all-rows every sample row
    prints, each page under the verdict; a 270-run report prints a page per
    run, each with its verdict."""

    def test_a_page_per_run_and_a_readable_summary_or_every_row(self):
        self.write("report.csv", suite(40))
        self.write("rows.csv", suite(2))
        self.write("long.csv", suite(270))
        for args in (("-a", "-s", "report.csv"), ("-a", "--print-all-rows", "rows.csv"), ("-a", "-s", "long.csv")):
            rc, out, err = self.run_cli(*args)
            self.assertEqual(rc, 0, out + err)
        books = [self.path("report.xlsx"), self.path("rows.xlsx"), self.path("long.xlsx")]
        for book in books:
            keep_workbook(book)
        done = soffice("pdf", self.path("pdf"), books, self.profile, timeout=1200)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        report = self.path("pdf/report.pdf")
        pages = pdf_pages(report)
        self.assertLessEqual(len(pages), 44)
        self.assertGreaterEqual(median_word_height(report, 1), 7.0)
        wb = openpyxl.load_workbook(self.path("report.xlsx"))
        sheets = [footer_sheet(page) for page in pages]
        summary = [page for page, sheet in zip(pages, sheets) if sheet == "Summary"]
        self.assertTrue(summary)
        # The Summary first, every page one page wide with its headings.
        self.assertEqual(sheets[:len(summary)], ["Summary"] * len(summary))
        for page in summary:
            self.assertIn("Sheet Name", words(page))
            self.assertIn("Reason", words(page))
        runs = wb.worksheets[1:-1]
        self.assertEqual(sheets[len(summary):len(summary) + len(runs)], [words(ws.title) for ws in runs])
        # Then the overview under its own headings; more than 40 runs no
        # more, but 40 still get a bar each.
        overview = [words(page) for page in pages[len(summary) + len(runs):]]
        self.assertEqual(sheets[len(summary) + len(runs):], ["Overview"] * len(overview))
        check_overview_pages(self, [words(page) for page in summary], overview)
        self.assertTrue(any("Worst margin by run" in page for page in overview))
        for ws, page in zip(runs, pages[len(summary):]):
            text = words(page)
            title = words(ws["G4"].value)[:20]
            for part in ("Date", "Duration(sec)", "Filename:", "Test Parameters:"):
                self.assertIn(part, text, ws.title)
            self.assertGreaterEqual(text.count(title), 2, ws.title)
            self.assertGreaterEqual(text.count("Time(sec)"), 2, ws.title)
            self.assertGreaterEqual(text.count("Level(dB)"), 2, ws.title)
            # Every sample stays in the cells.
            self.assertEqual(ws.max_row, 694, ws.title)
        self.assertEqual(check_verdict_lines(runs, {sheet: [page] for sheet, page in zip(sheets, pages)}), [])
        # A bar per run, every one named.
        self.assertEqual(len(margin_chart_names(self.path("report.xlsx"))), 40)
        self.assertEqual(unnamed_bars(self.path("report.xlsx"), report), [])

        # Every row: each run sheet prints on pages of its own, all its
        # sample times in order, as without the print area.
        pages = pdf_pages(self.path("pdf/rows.pdf"))
        wb = openpyxl.load_workbook(self.path("rows.xlsx"))
        self.assertEqual(len(wb.worksheets), 3)  # two runs and the new workbook's third sheet
        for ws in wb.worksheets[:2]:
            self.assertIsNone(ws.print_area, ws.title)
            mine = [page for page in pages if footer_sheet(page) == words(ws.title)]
            self.assertGreater(len(mine), 10, ws.title)
            # The lines that begin with a time (the chart's time labels
            # among them); each sample's, in order.
            found = iter(line.split()[0] for page in mine for line in page.splitlines()
                         if re.match(r"^\s*\d+(\.\d)?\s+-?\d", line))
            missing = [t for t in (f"{ws.cell(row=r, column=1).value:g}" for r in range(2, 694))
                       if t not in found]
            self.assertEqual(missing, [], ws.title)
            # The verdict atop every page of the sheet.
            self.assertEqual(check_verdict_lines([ws], {words(ws.title): mine}), [])

        # 270 runs: the Summary, then a page per run, each with its verdict,
        # and the overview by test under its own headings.
        pages = pdf_pages(self.path("pdf/long.pdf"))
        wb = openpyxl.load_workbook(self.path("long.xlsx"))
        by_sheet = {}
        for page in pages:
            by_sheet.setdefault(footer_sheet(page), []).append(page)
        check_overview_pages(self, [words(p) for p in by_sheet.get("Summary", [])],
                             [words(p) for p in by_sheet.get("Overview", [])])
        self.assertTrue(any("Worst margin by test" in words(p) for p in by_sheet["Overview"]))
        runs = wb.worksheets[1:-1]
        self.assertEqual([len(by_sheet.get(words(ws.title), [])) for ws in runs], [1] * len(runs))
        self.assertEqual(check_verdict_lines(runs, by_sheet)[:10], [])
        # A bar per test, every one named.
        self.assertEqual(unnamed_bars(self.path("long.xlsx"), self.path("pdf/long.pdf")), [])


GNUMERIC_MISSING = [tool for tool in ("ssconvert", "pdftotext") if not shutil.which(tool)]


@unittest.skipIf(GNUMERIC_MISSING, f"not installed: {' '.join(GNUMERIC_MISSING)}")
class GnumericWidths(ImportCase):
    """Gnumeric draws a workbook's texts wider than LibreOffice does: in
    its PDF of a suite, one conversion of the whole workbook, no heading
    word of the Summary or the Overview is broken, every date and every
    level of the Summary is whole (a cut one runs into the next column's
    text or loses its end), and so is each run sheet's date."""

    def test_no_heading_word_broken_and_no_date_cut(self):
        self.write("g.csv", suite(27, samples=20))
        rc, out, err = self.run_cli("-a", "-s", "g.csv")
        self.assertEqual(rc, 0, out + err)
        done = subprocess.run(["ssconvert", self.path("g.xlsx"), self.path("g.pdf")], capture_output=True,
                              text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        pages = {}
        printed = pdf_pages(self.path("g.pdf"))
        for page in printed:
            pages.setdefault(footer_sheet(page), []).append(page.split())
        wb = openpyxl.load_workbook(self.path("g.xlsx"))
        summary, overview = wb["Summary"], wb["Overview"]
        for ws, heading_row in ((summary, 2), (overview, 2)):
            found = pages.get(ws.title)
            self.assertTrue(found, ws.title)
            for cell in ws[heading_row]:
                for word in (cell.value or "").split():
                    self.assertIn(word, found[0], f"{ws.title}: {cell.value!r}")
        # Each of the Summary's dates and levels, as the sheet shows them
        # (Gnumeric with its minus sign), as often as the sheet holds it.
        shown = [token for page in pages["Summary"] for token in page]
        for letter in "CGH":
            values = [c.value for c in summary[letter][2:2 + 27]]
            texts = [v if isinstance(v, str) else f"{v:g}".replace("-", "\u2212") for v in values]
            for text in set(texts):
                self.assertEqual(shown.count(text), texts.count(text), (letter, text))
        # A run sheet's page (Gnumeric prints no footer under its chart)
        # by its sheet name in the run block.
        for ws in wb.worksheets[1:-1]:
            mine = [page.split() for page in printed if "Sheet Name: " + words(ws.title) + " " in words(page)]
            self.assertTrue(mine, ws.title)
            self.assertIn(ws["G2"].value, mine[0], ws.title)


class ChartDefaults(ImportCase):
    """What the charts say that readers would otherwise guess, as the XML
    holds it: no line smoothed, no corner rounded, one colour per series,
    gaps for empty cells, titles beside the plot; a run sheet prints one
    page, and no Summary chart names more than 60 bars."""

    def chart_roots(self, xlsx):
        with zipfile.ZipFile(xlsx) as z:
            return [ET.fromstring(z.read(n)) for n in sorted(z.namelist()) if re.match(r"xl/charts/chart\d+", n)]

    def test_every_line_is_straight_and_every_default_is_written(self):
        runs = [record(2, "G.168(2007) " + t, [-6 - i for i in range(30)]) for t in TESTS]
        self.write("all.csv", result_file(2, runs))
        rc, out, err = self.run_cli("-a", "-s", "all.csv")
        self.assertEqual(rc, 0, out + err)
        roots = self.chart_roots(self.path("all.xlsx"))
        self.assertEqual(len(roots), 28)
        val = lambda node, path: node.find(path, NS).get("val")
        for root in roots:
            chart = root.find("c:chart", NS)
            self.assertEqual(val(root, "c:roundedCorners"), "0")
            for path, value in (("c:autoTitleDeleted", "0"), ("c:dispBlanksAs", "gap"), ("c:plotVisOnly", "1"),
                                ("c:title/c:overlay", "0"), ("c:plotArea/c:catAx/c:delete", "0"),
                                ("c:plotArea/c:valAx/c:delete", "0")):
                self.assertEqual(val(chart, path), value, path)
            for group in chart.find("c:plotArea", NS):
                if group.tag.endswith("Chart"):
                    self.assertEqual(val(group, "c:varyColors"), "0")
            lines = chart.findall("c:plotArea/c:lineChart/c:ser", NS)
            for ser in lines:
                self.assertEqual(val(ser, "c:smooth"), "0")
        self.assertEqual(sum(len(r.findall(".//c:lineChart/c:ser", NS)) for r in roots), 27 * 2 + 4)
        wb = openpyxl.load_workbook(self.path("all.xlsx"))
        for ws in wb.worksheets[1:-1]:
            self.assertIn("$A$1:$I$29", str(ws.print_area), ws.title)

    def test_a_long_suite_gets_a_bar_per_test(self):
        for runs in (41, 270):
            with self.subTest(runs=runs):
                name = f"long{runs}.csv"
                self.write(name, suite(runs, samples=20))
                rc, out, err = self.run_cli("-a", "-s", name)
                self.assertEqual(rc, 0, out + err)
                wb = openpyxl.load_workbook(self.path(f"long{runs}.xlsx"))
                # The chart is the Overview's, the last sheet.
                self.assertEqual(wb.sheetnames[-1], "Overview")
                root, _ = chart_of_sheet(self.path(f"long{runs}.xlsx"), len(wb.sheetnames))
                (ser,) = root.findall(".//c:barChart/c:ser", NS)
                names = [p.text for p in ser.findall("c:cat//c:pt/c:v", NS)]
                self.assertEqual(len(names), 27)
                self.assertEqual(names[:3], ["2Aa", "2Ab", "2Ba"])
                self.assertIn("by test", "".join(t.text for t in root.iter(f"{{{NS['a']}}}t")))
                # Every name asked for, which LibreOffice otherwise halves.
                self.assertEqual(root.find(".//c:catAx/c:tickLblSkip", NS).get("val"), "1")
                ws = wb["Overview"]
                # The overview: a row per test, its runs adding up to the suite.
                self.assertEqual([ws.cell(row=2, column=k).value for k in range(1, 7)],
                                 ["Test", "Runs", "FAIL Runs", "PASS Runs", "Worst Margin(dB)", "Worst Run"])
                counts = [ws.cell(row=3 + k, column=2).value for k in range(27)]
                self.assertEqual(sum(counts), runs)
                # The bars' data: the overview's names and margins.
                self.assertEqual(ser.find("c:cat//c:f", NS).text, "'Overview'!$A$3:$A$29")
                self.assertEqual(ser.find("c:val//c:f", NS).text, "'Overview'!$E$3:$E$29")


if __name__ == "__main__":
    unittest.main()
