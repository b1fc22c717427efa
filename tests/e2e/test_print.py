"""End-to-end: how the workbooks print. The sample suites are imported with
the limits and the Summary, printed to PDF by LibreOffice once per suite and
read back page by page with pdftotext; openpyxl reads the page setup back."""

import os
import re
import shutil
import subprocess
import unittest

import openpyxl

from kovan_e2e import (CLI, SAMPLES, SAMPLES_MISSING, ImportCase, LibreOfficeProfile, keep_workbook, record,
                       result_file, soffice)

MISSING = [tool for tool in ("soffice", "pdftotext") if not shutil.which(tool)]
FOOTER = re.compile(r"^(.*?) (\S.*?) Page (\d+) of (\d+)$")


def words(text):
    return " ".join(text.split())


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
        summary, runs = wb.worksheets[0], wb.worksheets[1:3]
        for ws, titles, breaks in [(summary, "$1:$2", [])] + [(ws, "$1:$1", []) for ws in runs]:
            with self.subTest(sheet=ws.title):
                self.assertEqual(ws.page_setup.orientation, "landscape")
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
        summary = per_sheet.get("Summary", [])
        # One page wide: every Summary page holds its first and its last column.
        self.assertTrue(summary, "no Summary page")
        for page in summary:
            self.assertIn("Sheet Name", page)
            self.assertIn("Reason", page)
        # The chart of the margins below the table, within the page's width.
        self.assertTrue(any("Worst margin by run" in page for page in summary))
        for ws in wb.worksheets[1:]:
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
        self.assertEqual(problems[:20], [])

    def test_layout1_suite(self):
        self.check_suite(1)

    def test_layout2_suite(self):
        self.check_suite(2)


if __name__ == "__main__":
    unittest.main()
