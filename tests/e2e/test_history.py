"""kovan-report --history: ten nights of a 100-run suite, each night's JSON
report kept in one folder, with planted cases: a run that FAILs from night 6
on, one that flips every other night, one gone from night 8 and one new on
night 9. Night 10's JSON history, the Summary's History column (openpyxl),
the status lines, JUnit, and the HTML report's trend chart, strips and
filters, parsed and in headless Chromium, on screen and printed. Then the
hostile folders, a row each."""

import base64
import json
import os
import random
import re
import subprocess
import unittest

from junitparser import Failure, JUnitXml

from kovan_e2e import ImportCase, read_workbook
from test_baseline import suite
from test_html import CHROMIUM, SVG, DevTools, parse, texts

NIGHTS = 10
FAILS_FROM = ("10", 6)  # channel, first failing night
FLIPS = "20"  # FAILs on even nights
GONE_FROM = ("30", 8)
NEW_ON = ("101", 9)
PASS_LEVEL, FAIL_LEVEL = -50, -44  # 5 dB inside the limit, 1 dB above it


def night_runs(night):
    """(channel, level) of night's runs: the others pass with up to 0.3 dB
    of noise, within the tolerance."""
    noise = random.Random(night)
    runs = []
    for channel in range(1, 102):
        name = str(channel)
        if name == GONE_FROM[0] and night >= GONE_FROM[1]:
            continue
        if name == NEW_ON[0] and night < NEW_ON[1]:
            continue
        level = PASS_LEVEL + round(noise.uniform(-0.3, 0.3), 2)
        if name == FAILS_FROM[0] and night >= FAILS_FROM[1]:
            level = FAIL_LEVEL
        if name == FLIPS and night % 2 == 0:
            level = FAIL_LEVEL
        runs.append((name, level))
    return runs


def build(night):
    return f"4.2.{night}"


class HistoryCase(ImportCase):
    def set_report_time(self, report, night):
        """A night's report as if written that night: its time a day
        apart from the others'."""
        with open(report) as f:
            data = json.load(f)
        data["created"] = f"2026-12-{10 + night:02d}T02:00:00Z"
        with open(report, "w") as f:
            json.dump(data, f, indent=1)

    def nights(self, last, *extra):
        """Runs nights 1 to last, each with the history of the ones before
        (none on the first); returns night last's exit status and
        standard error."""
        os.makedirs(self.path("history"), exist_ok=True)
        for night in range(1, last + 1):
            folder = self.path(f"night{night}")
            os.makedirs(folder, exist_ok=True)
            self.write(f"night{night}/suite.csv", suite(night_runs(night)))
            args = ["-a", "-s", "-o", f"n{night}.xlsx", "--json", f"history/n{night}.json", "--build", build(night)]
            if night > 1:
                args += ["--history", "history"]
            if night == last:
                args += ["--junit", "n.xml", "--html", "n.html", *extra]
            rc, out, err = self.run_cli(*args, f"night{night}/suite.csv")
            self.assertIn(rc, (0, 3), err)
            if night < last:
                self.assertEqual(rc, 0, err)
                self.set_report_time(self.path(f"history/n{night}.json"), night)
        return rc, err

    def runs(self, report):
        return {r["identity"]["channel"]: r for r in report["files"][0]["runs"]}


class TenNights(HistoryCase):
    """Night 10 against nights 1 to 9."""

    def test_the_json_summary_status_junit_and_page_tell_the_history(self):
        rc, err = self.nights(NIGHTS)
        self.assertEqual(rc, 0, err)
        self.assertIn("History: 10 builds, 1 flaky, 1 failing since an earlier build\n", err)
        # The newest report is the baseline without --baseline.
        self.assertRegex(err, r"Compared with the baseline \S*suite\.csv in history/n9\.json \(100 runs\)\.")
        self.assertNotIn("skipped", err)
        with open(self.path(f"history/n{NIGHTS}.json")) as f:
            report = json.load(f)
        self.assertEqual(report["build"], build(NIGHTS))
        totals = report["totals"]
        self.assertEqual((totals["historyBuilds"], totals["flaky"], totals["failingSince"]), (10, 1, 1))
        names = [build(n) for n in range(1, NIGHTS + 1)]
        trend = report["history"]["builds"]
        self.assertEqual([b["build"] for b in trend], names)
        self.assertEqual([b["report"] for b in trend], [f"history/n{n}.json" for n in range(1, NIGHTS)] + [None])
        # Night n's runs: 100, one fewer from night 8, one more from 9;
        # FAILs: the flipping run on even nights, the broken one from 6.
        expected_fail = [(n % 2 == 0) + (n >= FAILS_FROM[1]) for n in range(1, NIGHTS + 1)]
        expected_runs = [100 - (n >= GONE_FROM[1]) + (n >= NEW_ON[1]) for n in range(1, NIGHTS + 1)]
        self.assertEqual([b["fail"] for b in trend], expected_fail)
        self.assertEqual([b["pass"] + b["fail"] for b in trend], expected_runs)

        runs = self.runs(report)
        self.assertNotIn(GONE_FROM[0], runs)
        broken = runs[FAILS_FROM[0]]
        self.assertEqual([h["verdict"] for h in broken["history"]], ["PASS"] * 5 + ["FAIL"] * 5)
        self.assertEqual([h["build"] for h in broken["history"]], names)
        self.assertEqual(broken["failingSince"], {"build": "4.2.6", "builds": 5})
        self.assertEqual((broken["flaky"], broken["historyBuilds"]), (False, 10))
        self.assertEqual([round(h["worstMargin"]) for h in broken["history"]][4:6], [-5, 1])
        flips = runs[FLIPS]
        self.assertEqual([h["verdict"] for h in flips["history"]], ["PASS", "FAIL"] * 5)
        self.assertEqual((flips["flaky"], flips["failingSince"]), (True, {"build": "4.2.10", "builds": 1}))
        new = runs[NEW_ON[0]]
        self.assertEqual([h["verdict"] for h in new["history"]], [None] * 8 + ["PASS"] * 2)
        self.assertEqual((new["historyBuilds"], new["flaky"], new["failingSince"]), (2, False, None))
        steady = runs["1"]
        self.assertEqual((steady["historyBuilds"], steady["flaky"], steady["failingSince"]), (10, False, None))
        self.assertTrue(all(h["verdict"] == "PASS" for h in steady["history"]))

        # The Summary: the build in its heading and the History column.
        book = read_workbook(self.path(f"n{NIGHTS}.xlsx"))
        sheet = book["Summary"]
        self.assertTrue(sheet["A1"].value.startswith("Build 4.2.10: 100 runs: "), sheet["A1"].value)
        headings = [c.value for c in sheet[2]]
        column = headings.index("History")
        channel = headings.index("Channel(s)")
        history = {str(row[channel].value): row[column].value for row in sheet.iter_rows(min_row=3)
                   if row[0].value and row[channel].value is not None and not str(row[0].value).startswith("Missing")}
        self.assertEqual(history[FAILS_FROM[0]], "FAIL since 4.2.6 (5 builds)")
        self.assertEqual(history[FLIPS], "flaky: 9 changes in 10")
        self.assertEqual(history[NEW_ON[0]], "PASS in 2")
        self.assertEqual(history["1"], "PASS in 10")

        # JUnit: the flaky run's failure, a regression since night 9, says so.
        cases = {c.name: c for s in JUnitXml.fromfile(self.path("n.xml")) for c in s}
        flaky = [c for name, c in cases.items() if name.endswith(f" ch {FLIPS} to ECAN 1")][0]
        failure = [r for r in flaky.result if isinstance(r, Failure)][0]
        self.assertIn("flaky: its verdict changed 9 times in 10 builds", failure.message)
        broken_case = [c for name, c in cases.items() if name.endswith(f" ch {FAILS_FROM[0]} to ECAN 1")][0]
        # A known failure, FAIL in the baseline too: skipped, and not flaky.
        self.assertEqual([type(r).__name__ for r in broken_case.result], ["Skipped"])
        self.assertNotIn("flaky", broken_case.result[0].message)

        # The page: the trend of ten bars, tonight last, and each run's strip.
        with open(self.path("n.html"), encoding="utf-8") as f:
            page = parse(f.read())
        trend = page.find(".//section[@id='trend']")
        self.assertIn("History: 10 builds, 1 flaky, 1 failing since an earlier build", texts(trend))
        bars = trend.findall(f".//{SVG}g")
        self.assertEqual([g.get("data-build") for g in bars], names)
        self.assertEqual(bars[-1].get("class"), "bar tonight")
        self.assertEqual([sum(int(r.get("data-count")) for r in g.findall(f"{SVG}rect[@class='t-fail']"))
                          for g in bars], expected_fail)
        self.assertEqual([sum(int(r.get("data-count")) for r in g.findall(f"{SVG}rect")) for g in bars],
                         expected_runs)
        rows = {row.get("id"): row for row in page.findall(".//table[@class='runs']/tbody/tr")}
        self.assertEqual(len(rows), 100)
        strips = {}
        for row in rows.values():
            cell = row.findall("td")[-1]
            letters = "".join(texts(s) for s in cell.findall(".//span[@class='strip']/span"))
            strips.setdefault(texts(cell.find(".//span[@class='history-words']")), set()).add(letters)
        self.assertEqual(strips["FAIL since 4.2.6 (5 builds)"], {"PPPPPFFFFF"})
        self.assertEqual(strips["flaky: 9 changes in 10"], {"PFPFPFPFPF"})
        self.assertEqual(strips["PASS in 2"], {"\u00b7" * 8 + "PP"})
        classes = [row.get("class").split() for row in rows.values()]
        self.assertEqual(sum("flaky" in c for c in classes), 1)
        self.assertEqual(sum("since" in c for c in classes), 1)
        # Each strip's line of margins: the limit at 0, a dot per build.
        cell = [r for r in rows.values() if "since" in r.get("class")][0].findall("td")[-1]
        line = cell.find(f".//{SVG}svg")
        self.assertIsNotNone(line.find(f"{SVG}line[@class='zero']"))
        self.assertEqual(len(line.findall(f"{SVG}circle")), 10)
        self.assertEqual(len(line.findall(f"{SVG}circle[@class='over']")), 5)

    def test_the_depth_the_baseline_and_the_missing_run(self):
        rc, err = self.nights(8, "--history-depth=3", "--baseline", "history/n2.json")
        self.assertEqual(rc, 0, err)
        # Three earlier builds and this one; the baseline given stays.
        self.assertIn("History: 4 builds, 1 flaky, 1 failing since an earlier build\n", err)
        self.assertRegex(err, r"Compared with the baseline \S*suite\.csv in history/n2\.json \(100 runs\)\.")
        with open(self.path("history/n8.json")) as f:
            report = json.load(f)
        self.assertEqual([b["build"] for b in report["history"]["builds"]], ["4.2.5", "4.2.6", "4.2.7", "4.2.8"])
        runs = self.runs(report)
        self.assertEqual(runs[FAILS_FROM[0]]["failingSince"], {"build": "4.2.6", "builds": 3})
        self.assertEqual(runs[FLIPS]["historyBuilds"], 4)
        self.assertEqual([r["identity"]["channel"] for r in report["files"][0]["missing"]], [GONE_FROM[0]])


class Batch(HistoryCase):
    """A folder of two result files over three nights: each file pairs with
    its own in every report, in children of a batch."""

    def test_each_file_has_its_own_history_and_the_batch_one_line(self):
        os.makedirs(self.path("history"))
        for night in (1, 2, 3):
            os.makedirs(self.path(f"n{night}"))
            self.write(f"n{night}/a.csv", suite([(str(c), PASS_LEVEL) for c in range(1, 4)]))
            # b's channel 5 FAILs from night 2 on.
            self.write(f"n{night}/b.csv", suite([(str(c), FAIL_LEVEL if c == 5 and night >= 2 else PASS_LEVEL)
                                                 for c in range(4, 7)]))
            args = ["-a", "-s", "-j", "2", "--json", f"history/n{night}.json", "--build", f"b{night}"]
            rc, out, err = self.run_cli(*args, *(["--history", "history"] if night > 1 else []), f"n{night}/")
            self.assertEqual(rc, 0, err)
            self.set_report_time(self.path(f"history/n{night}.json"), night)
        self.assertEqual(err.splitlines()[-1], "History: 3 builds, 0 flaky, 1 failing since an earlier build")
        self.assertIn("n3/b.csv: History: 3 builds, 0 flaky, 1 failing since an earlier build\n", err)
        self.assertIn("n3/a.csv: History: 3 builds, 0 flaky, 0 failing since an earlier build\n", err)
        with open(self.path("history/n3.json")) as f:
            report = json.load(f)
        a, b = report["files"]
        self.assertEqual([len(r["history"]) for r in a["runs"] + b["runs"]], [3] * 6)
        self.assertTrue(all(h["verdict"] == "PASS" for r in a["runs"] for h in r["history"]))
        failing = {r["identity"]["channel"]: r["failingSince"] for r in b["runs"]}
        self.assertEqual(failing, {"4": None, "5": {"build": "b2", "builds": 2}, "6": None})
        sheet = read_workbook(self.path("n3/b.xlsx"))["Summary"]
        column = [c.value for c in sheet[2]].index("History")
        self.assertEqual([row[column].value for row in sheet.iter_rows(min_row=3, max_row=5)],
                         ["PASS in 3", "FAIL since b2 (2 builds)", "PASS in 3"])


@unittest.skipUnless(CHROMIUM, "chromium not installed (scripts/install-deps --tests installs it)")
class TrendInBrowser(HistoryCase):
    """Night 10's page in headless Chromium: no error, the filters, and the
    trend chart and strips drawn on screen and in print."""

    def test_filters_chart_and_print(self):
        self.nights(NIGHTS)
        browser = DevTools(width=1280, height=900)
        try:
            seconds, shot = browser.load("file://" + self.path("n.html"))
            with open(self.path("trend.png"), "wb") as f:
                f.write(shot)
            if os.environ.get("KOVAN_TREND_SHOT"):
                with open(os.environ["KOVAN_TREND_SHOT"], "wb") as f:
                    f.write(shot)
            self.assertEqual(browser.errors(), [])
            facts = browser.evaluate("""(() => {
              const bars = [...document.querySelectorAll('svg.trend-chart g.bar')];
              const box = document.querySelector('svg.trend-chart').getBoundingClientRect();
              const visible = () => [...document.querySelectorAll('table.runs tbody tr')]
                  .filter(r => r.offsetParent).length;
              const all = visible();
              const flaky = document.getElementById('flaky-only'), since = document.getElementById('since-only');
              flaky.click(); const f = visible(); flaky.click();
              since.click(); const s = visible(); since.click();
              return {bars: bars.length, heights: bars.map(b => b.getBoundingClientRect().height),
                      width: box.width, all, f, s, labels: [...document.querySelectorAll('#history-filters label')]
                      .map(l => l.textContent), strips: document.querySelectorAll('.strip .hv').length};
            })()""")
            self.assertEqual(facts["bars"], NIGHTS)
            self.assertTrue(all(h > 50 for h in facts["heights"]), facts["heights"])
            self.assertGreater(facts["width"], 400)
            self.assertEqual((facts["all"], facts["f"], facts["s"]), (100, 1, 1))
            self.assertEqual(facts["labels"], [" flaky only (1)", " failing since an earlier build (1)"])
            self.assertEqual(facts["strips"], 100 * NIGHTS)
            self.assertEqual(browser.errors(), [])
            # Printed: the trend and the strips on the first page.
            pdf = base64.b64decode(browser.call("Page.printToPDF", session=True)["data"])
            with open(self.path("n.pdf"), "wb") as f:
                f.write(pdf)
            pages = subprocess.run(["pdftotext", "-layout", self.path("n.pdf"), "-"], capture_output=True,
                                   text=True, check=True).stdout.split("\f")
            self.assertIn("Trend over 10 builds", pages[0])
            self.assertIn("History: 10 builds, 1 flaky, 1 failing since an earlier build", pages[0])
            self.assertRegex(pages[0], r"PASS +FAIL +NoRq +no limit")
            printed = "".join(pages)
            self.assertIn("P F P F P F P F P F", printed)
            self.assertIn("P P P P P F F F F F", printed)
        finally:
            browser.close()


class HostileHistory(HistoryCase):
    """Folders a history must survive: each row a folder's content, and
    what kovan-report says of it."""

    def good_report(self, name, night, build_name=None):
        """A report of night 1's suite, its time that of night."""
        rc, out, err = self.run_cli("-a", "-q", "-o", "x.xlsx", "-f", "--json", name,
                                    *(["--build", build_name] if build_name else []), "night/suite.csv")
        self.assertEqual(rc, 0, err)
        self.set_report_time(self.path(name), night)

    def setUp(self):
        super().setUp()
        os.makedirs(self.path("night"))
        os.makedirs(self.path("h"))
        self.write("night/suite.csv", suite(night_runs(1)))

    def history_of(self, *extra):
        rc, out, err = self.run_cli("-a", "--json", "-", "--history", "h", *extra, "night/suite.csv")
        return rc, json.loads(out) if rc in (0, 3) else None, err

    def test_hostile_folders(self):
        cases = [
            # (name, make the folder's files, exit status, lines of standard error, builds)
            ("another format", lambda: self.write("h/v99.json", '{"created": "2026-12-30T00:00:00Z", '
                                                  '"formatVersion": 99, "files": []}'),
             0, [r"h/v99\.json: skipped: a JSON report of format version 99"], 2),
            ("not JSON", lambda: self.write("h/junk.json", "\x00\x01 not json"),
             0, [r"h/junk\.json: skipped: not a JSON report of kovan-report: no report time at its start"], 2),
            ("no time", lambda: self.write("h/notime.json", '{"program": "kovan-report", "files": []}'),
             0, [r"h/notime\.json: skipped: .*no report time"], 2),
            ("nested deep", lambda: self.write("h/deep.json", "[" * 200000 + "]" * 200000),
             0, [r"h/deep\.json: skipped: .*no report time"], 2),
            ("nested deep after its time", lambda: self.write(
                "h/deeper.json", '{"created": "2026-12-30T00:00:00Z", "build": "x", "files": ' + "[" * 200000),
             0, [r"h/deeper\.json: skipped: "], 2),
            ("a copy", lambda: self.write("h/zcopy.json", open(self.path("h/good.json"), "rb").read()),
             0, [r"h/zcopy\.json: skipped: the same report time as h/good\.json"], 2),
            ("a FIFO", lambda: os.mkfifo(self.path("h/fifo.json")),
             0, [r"h/fifo\.json: skipped: not a regular file"], 2),
            ("a name with controls", lambda: self.write("h/bad\x1b[31m.json", "{}"),
             0, [r"h/bad\\033\[31m\.json: skipped: "], 2),
            ("too large", self.sparse_report, 0, [r"h/huge\.json: skipped: too large for a JSON report"], 2),
            ("two files of one path", self.doubled_report,
             0, [r"h/twice\.json: skipped: its files .*suite\.csv in h/twice\.json and .* would both pair with "
                 r"night/suite\.csv"], 2),
        ]
        for name, make, status, lines, builds in cases:
            with self.subTest(name):
                for entry in os.listdir(self.path("h")):
                    os.remove(self.path("h/" + entry))
                self.good_report("h/good.json", 1, "<b>\x1b]0;x\x07")
                make()
                rc, report, err = self.history_of()
                self.assertEqual(rc, status, err)
                self.assertNotIn("\x1b", err)
                for line in lines:
                    self.assertEqual(len(re.findall(r"^kovan-report: " + line, err, re.M)), 1, err)
                self.assertEqual(len(re.findall("skipped", err)), len(lines), err)
                self.assertEqual(report["totals"]["historyBuilds"], builds)
                # The build's name is a text wherever it shows.
                self.assertEqual(report["history"]["builds"][0]["build"], "<b>\x1b]0;x\x07")

    def test_a_hostile_build_name_is_text_in_the_page_and_the_summary(self):
        self.good_report("h/good.json", 1, "<b>\x1b]0;x\x07")
        rc, out, err = self.run_cli("-a", "-s", "-o", "n.xlsx", "--html", "n.html", "--history", "h",
                                    "--build", "<i>\x1b[2J", "night/suite.csv")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("\x1b", err)
        with open(self.path("n.html"), encoding="utf-8") as f:
            text = f.read()
        page = parse(text)
        self.assertNotIn("\x1b", text)
        self.assertFalse([e for e in page.iter() if isinstance(e.tag, str) and e.tag.split("}")[-1] in ("b", "i")])
        bars = page.find(".//section[@id='trend']").findall(f".//{SVG}g")
        self.assertEqual([g.get("data-build") for g in bars], ["<b>\ufffd]0;x\ufffd", "<i>\ufffd[2J"])
        self.assertIn("Build<i>\ufffd[2J", texts(page.find(".//header")).replace("\u2068", "").replace("\u2069", ""))
        sheet = read_workbook(self.path("n.xlsx"))["Summary"]
        self.assertTrue(sheet["A1"].value.startswith("Build <i>"), sheet["A1"].value)

    def doubled_report(self):
        """A report of two files of the same relative path: pairing would
        have to guess."""
        with open(self.path("h/good.json")) as f:
            data = json.load(f)
        data["files"].append(dict(data["files"][0], file="other/suite.csv"))
        data["created"] = "2026-12-30T00:00:00Z"
        with open(self.path("h/twice.json"), "w") as f:
            json.dump(data, f)

    def sparse_report(self):
        """A report whose start is sound, grown to past a gigabyte without
        taking the room."""
        path = self.path("h/huge.json")
        with open(path, "w") as f:
            f.write('{"created": "2026-12-30T00:00:00Z", "build": "big", "files": [')
        os.truncate(path, (1 << 30) + 4096)

    def test_thousands_of_reports_only_the_newest_read_whole(self):
        # 3000 reports whose start is sound and whose rest is not: one read
        # whole would be skipped with a line. Only the two newest, sound
        # ones are read beyond their time.
        for k in range(3000):
            self.write(f"h/old{k:04d}.json", '{"created": "2020-01-01T00:%02d:%02dZ", "build": "old%d", "files": [{'
                       % (k // 60, k % 60, k))
        self.good_report("h/a.json", 1, "a")
        self.good_report("h/b.json", 2, "b")
        rc, report, err = self.history_of("--history-depth=2")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("skipped", err)
        self.assertEqual([b["build"] for b in report["history"]["builds"]][:2], ["a", "b"])
        # One more: the newest broken one is read too, and said; no other.
        rc, report, err = self.history_of("--history-depth=3")
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(re.findall("skipped", err)), 1, err)
        self.assertIn("kovan-report: h/old2999.json: skipped: ", err)
        builds = [b["build"] for b in report["history"]["builds"]]
        self.assertEqual((builds[:2], len(builds)), (["a", "b"], 3))

    def test_folders_that_are_no_history(self):
        self.write("h/readme.txt", "not a report")
        self.write("plain.json", "{}")
        cases = [
            (["--history", "h"], "--history h: no usable JSON report of kovan-report in it"),
            (["--history", "plain.json"], "--history plain.json: not a folder"),
            (["--history", "absent"], "--history absent: No such file or directory"),
            (["--history-depth=0", "--history", "h"], "invalid history depth: '0'"),
            (["--history-depth=101", "--history", "h"], "invalid history depth: '101'"),
            (["--history-depth=3"], "--history-depth needs --history"),
            (["--build="], "--build takes a name of 1 to 200 bytes"),
            (["--build=" + "x" * 201], "--build takes a name of 1 to 200 bytes"),
        ]
        # An output that would replace a report of the history, an input.
        replacing = [
            (["--history", "h", "--junit", "h/good.json"], "--junit h/good.json: it is a report of --history h"),
            (["--history", "h", "--html", "h/good.json"], "--html h/good.json: it is a report of --history h"),
            (["--history", "h", "-o", "h/good.json"], "--output h/good.json: it is a report of --history h"),
        ]
        for case in cases + [None] + replacing:
            if case is None:
                self.good_report("h/good.json", 1)
                continue
            args, message = case
            with self.subTest(args=args):
                rc, out, err = self.run_cli("-a", *args, "night/suite.csv")
                self.assertEqual(rc, 2, err)
                self.assertIn("kovan-report: " + message, err)
                self.assertFalse(os.path.exists(self.path("night/suite.xlsx")))
        with open(self.path("h/good.json")) as f:
            self.assertEqual(json.load(f)["formatVersion"], 2)


if __name__ == "__main__":
    unittest.main()
