"""kovan-report's --html: the page read back with html5lib's strict parser
(every parse error fails) and checked against the JSON report and the
workbook of the same import, and the page loaded in headless Chromium
through the DevTools protocol, for what a browser makes of it: the script
runs without an error and adds only its controls, hovering a chart shows a
sample's values, a screenshot of the first screen comes within the time
allowed, for the examples and for a generated 1000-run file."""

import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import html5lib

from kovan_e2e import BUILD, CLI, EXAMPLES, ImportCase, read_workbook, record, result_file
from test_baseline import BEFORE, NOW, STATUS_LINE, suite

SVG = "{http://www.w3.org/2000/svg}"
CHROMIUM = shutil.which("chromium")
BENCH = os.path.join(BUILD, "bench", "kovan-bench")
HOSTILE = "<img src=x onerror=alert(1)>"


def parse(text):
    """The page as an ElementTree, parsed strictly: a parse error raises."""
    return html5lib.HTMLParser(strict=True, namespaceHTMLElements=False).parse(text)


def texts(node):
    return "".join(node.itertext())


def decode_path(d):
    """The samples a chart's path draws, x (sample number from 1) to y
    (0.01 dB units, downwards), as the page's script reads them."""
    values, x, y, command = {}, 0, 0, ""
    tokens = re.findall(r"[MmlhZ]|-?\d+", d)
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if t.isalpha():
            command, i = t, i + 1
            continue
        if command == "h":
            x += int(t)
            values[x] = y
            i += 1
            continue
        a, b = int(t), int(tokens[i + 1])
        if command == "M":
            x, y = a, b
            values[x] = y
        elif command == "m":
            x, y = x + a, y + b
            values[x] = y
        elif command == "l":
            for k in range(1, a + 1):
                values[x + k] = y + b * k / a
            x, y = x + a, y + b
        i += 2
    return values


def chart_paths(figure):
    """The paths of a figure's chart by their series class."""
    paths = {}
    for path in figure.iter(SVG + "path"):
        classes = path.get("class", "").split()
        if "s" in classes:
            paths[classes[1]] = path.get("d")
    return paths


class HtmlCase(ImportCase):
    def html(self, *args, expect=0):
        rc, out, err = self.run_cli(*args)
        self.assertEqual(rc, expect, err)
        return rc, out, err

    def page(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            text = f.read()
        return text, parse(text)


class HtmlReport(HtmlCase):
    """The page against the JSON report and the workbooks of one import."""

    def test_examples_hold_a_row_and_a_chart_per_run_with_the_json_verdicts(self):
        shutil.copytree(EXAMPLES, self.path("ex"))
        self.html("-a", "--json", "r.json", "--html", "r.html", "ex/layout2/suite-l2.csv", "ex/layout1/")
        text, page = self.page("r.html")
        for scheme in ("http:", "https:", "file:", "//"):
            self.assertNotIn(scheme, text)
        csp = [m.get("content") for m in page.iter("meta") if m.get("http-equiv") == "Content-Security-Policy"]
        self.assertEqual(len(csp), 1)
        self.assertTrue(csp[0].startswith("default-src 'none'; "), csp)
        nonce = re.search(r"script-src 'nonce-([0-9a-f]{32})'", csp[0]).group(1)
        self.assertEqual([s.get("nonce") for s in page.iter("script")], [nonce])
        self.assertEqual([s.get("nonce") for s in page.iter("style")], [nonce])
        self.assertFalse([e for e in page.iter() if isinstance(e.tag, str) and e.tag in ("img", "link", "iframe")])

        with open(self.path("r.json")) as f:
            report = json.load(f)
        # With scripts off: a row and an <svg> per run, and no other <svg>.
        self.assertEqual(len(list(page.iter(SVG + "svg"))), sum(len(f["runs"]) for f in report["files"]))
        sections = page.findall(".//section")
        self.assertEqual([texts(s.find("h2")) for s in sections], [f["file"] for f in report["files"]])
        heading = texts(page.find(".//header"))
        self.assertIn("kovan-report " + report["version"], heading)
        self.assertIn("2 files: 2 imported, 0 failed; 9 runs: 6 PASS, 3 FAIL, 0 NoRq, 0 no limit", heading)
        for section, facts in zip(sections, report["files"]):
            rows = section.findall(".//table/tbody/tr")
            figures = section.findall(".//figure")
            self.assertEqual(len(rows), len(facts["runs"]))
            self.assertEqual(len(figures), len(facts["runs"]))
            for row, figure, run in zip(rows, figures, facts["runs"]):
                cells = [texts(td) for td in row.findall("td")]
                margin = "" if run["worstMargin"] is None else f"{run['worstMargin']:.2f}"
                self.assertEqual(cells[1:3], [run["sheet"], run["testName"]])
                self.assertEqual(cells[4:6], [run["verdict"], str(run["failCount"])])
                self.assertEqual(float(cells[6] or "nan") if margin else "", float(margin) if margin else "")
                self.assertEqual(row.get("class"), figure.get("class").split()[1])
                # The chart's text alternative: its verdict and worst margin.
                (svg,) = figure.findall(SVG + "svg")
                self.assertEqual(svg.get("role"), "img")
                title = texts(svg.find(SVG + "title"))
                self.assertIn(f"{run['sheet']}: {run['verdict']}, worst margin {margin} dB at ", title)
                self.assertEqual(figure.get("tabindex"), "0")
                paths = chart_paths(figure)
                self.assertEqual(set(paths) >= {"level", "limit"}, True, paths)
                self.assertEqual("fails" in paths, run["failCount"] > 0)
                self.assertEqual(len(decode_path(paths.get("fails", ""))), run["failCount"])
                self.assertEqual(len(decode_path(paths["level"])), run["samples"])
            labels = [texts(t) for t in section.iter(SVG + "text")]
            self.assertIn("Time(sec)", labels)
            self.assertIn("Level(dB)", labels)

    def test_the_charts_draw_the_workbooks_columns(self):
        """Level, limit, band edges and failing samples against columns B to
        E of the sheets, sample by sample, for a general, a band and a noise
        test; a sample without a requirement (3A's first 5 s) leaves a gap
        in the limit."""
        samples = [-6.0, -20.0, -47.5, -50.0, -52.25, -51.0, -90.0, -49.0, -30.0, -31.0] * 3
        runs = [record(2, "G.168(2007) 2Aa - Convergence w/NLP", samples),
                record(2, "G.168(2007) 8  - Non-divergence", [0.5, -3.0, 1.0, 2.5, 0.0, -1.0, 1.5, 0.25, 3, 1] * 3),
                record(2, "G.168(2007) Noise-Pt. 2", samples),
                record(2, "G.168(2007) 3A - Double Talk Low Level", samples * 2)]
        self.write("band.csv", result_file(2, runs))
        self.html("-a", "--html", "r.html", "band.csv")
        _, page = self.page("r.html")
        book = read_workbook(self.path("band.xlsx"))
        figures = page.findall(".//figure")
        self.assertEqual(len(figures), len(runs))
        for figure, sheet in zip(figures, book.worksheets):
            paths = chart_paths(figure)
            level, upper = decode_path(paths["level"]), decode_path(paths.get("limit", ""))
            lower, fails = decode_path(paths.get("lower", "")), decode_path(paths.get("fails", ""))
            band = sheet["D2"].value is not None
            for row in range(2, sheet.max_row + 1):
                if sheet.cell(row, 2).value is None:
                    break
                x = row - 1
                self.assertAlmostEqual(-level[x] / 100, sheet.cell(row, 2).value, places=2)
                status = sheet.cell(row, 5).value
                if status == "NoRq":
                    self.assertNotIn(x, upper)
                    self.assertNotIn(x, lower)
                else:
                    self.assertAlmostEqual(-upper[x] / 100, sheet.cell(row, 3).value, places=2)
                    if band:
                        self.assertAlmostEqual(-lower[x] / 100, sheet.cell(row, 4).value, places=2)
                self.assertEqual(x in fails, status == "FAIL", (sheet.title, row))
            self.assertEqual("lower" in paths, band, sheet.title)
            self.assertTrue(upper, sheet.title)

    def test_texts_from_the_file_are_text_only(self):
        """A test name made of HTML, a file name with markup, and bytes that
        are control characters or not UTF-8: shown as text, and the page
        still parses strictly."""
        name = "G.168(2007) 2Aa - " + HOSTILE
        runs = [record(2, name, [-6, -30, -60]),
                record(2, "G.168(2007) 3C \xe9 <script>alert(2)</script> & \"q\" 'a'", [-6, -30],
                       conditions=("-20\x01\x85\x7f", "-40", "1004", "1", "-6.9", "5")),
                record(2, "G.168(2007) nothing known", [-6, -30])]
        self.write("<b>x.csv", result_file(2, runs))
        self.html("-a", "--html", "r.html", "--", "<b>x.csv")
        text, page = self.page("r.html")
        self.assertNotIn("<img", text)
        self.assertEqual(len(page.findall(".//script")), 1)
        self.assertFalse([e for e in page.iter() if e.tag in ("img", "b")])
        self.assertFalse([e for e in page.iter() if any(a.startswith("on") for a in e.attrib)])
        rows = page.findall(".//tbody/tr")
        self.assertEqual(texts(rows[0].findall("td")[2]), name)
        self.assertEqual(texts(rows[1].findall("td")[2]), "G.168(2007) 3C \u00e9 <script>alert(2)</script> & \"q\" 'a'")
        self.assertTrue(texts(rows[1].findall("td")[3]).startswith("L Rin -20\ufffd\ufffd\ufffd, L Sgen -40, "))
        self.assertEqual(texts(page.find(".//h2")), "<b>x.csv")
        self.assertIn("2Aa - <img src=x onerror=alert: FAIL", texts(page.find(".//figure//" + SVG + "title")))
        # The unknown test: no limit, and why.
        self.assertEqual([texts(td) for td in rows[2].findall("td")][4:], ["no limit", "0", "", "",
                                                                         "Test Spec name not found"])

    def test_without_limits_and_without_samples(self):
        runs = [record(2, "G.168(2007) 2Aa - Convergence w/NLP", [-6, -30, -60]),
                record(2, "G.168(2007) 2Ab - empty", [])]
        self.write("plain.csv", result_file(2, runs))
        self.html("--html", "r.html", "plain.csv")
        _, page = self.page("r.html")
        first, empty = page.findall(".//figure")
        self.assertEqual(set(chart_paths(first)), {"level"})
        self.assertEqual(chart_paths(empty), {})
        self.assertIn("no samples", [texts(t) for t in empty.iter(SVG + "text")])
        reasons = [texts(row.findall("td")[8]) for row in page.findall(".//tbody/tr")]
        self.assertEqual(reasons, ["limits not applied", "limits not applied"])

    def test_a_failed_file_has_its_section_with_its_error(self):
        self.write("good.csv", result_file(2, [record(2, "G.168(2007) 2Aa - x", [-6, -30, -60])]))
        self.write("bad.csv", "no header here\n" * 10)
        self.html("-a", "--html", "-", "good.csv", "bad.csv", expect=1)
        rc, out, err = self.run_cli("-a", "--html", "-", "good.csv", "bad.csv")
        page = parse(out)
        good, bad = page.findall(".//section")
        self.assertEqual(len(good.findall(".//figure")), 1)
        self.assertIn("The import failed: ERROR! No applicable data found in file", texts(bad))
        self.assertIn("2 files: 1 imported, 1 failed", texts(page.find(".//header")))

    def test_against_a_baseline_each_run_has_its_change_and_the_missing_are_listed(self):
        os.mkdir(self.path("old"))
        self.write("old/suite.csv", suite(BEFORE))
        self.write("suite.csv", suite(NOW))
        self.html("-a", "--json", "r.json", "--html", "r.html", "--baseline", "old/suite.csv", "suite.csv")
        with open(self.path("r.json")) as f:
            (entry,) = json.load(f)["files"]
        _, page = self.page("r.html")
        self.assertIn(STATUS_LINE, [texts(p) for p in page.find(".//header").iter("p")])
        changes, section = page.findall(".//section")
        self.assertIn(STATUS_LINE, [texts(p) for p in section.findall("p")])
        headings = [texts(th) for th in section.findall(".//table[@class='runs']/thead/tr/th")]
        self.assertEqual(headings[-3:], ["Baseline verdict", "Baseline worst margin (dB)", "Change"])
        rows = section.findall(".//table[@class='runs']/tbody/tr")
        self.assertEqual(len(rows), len(entry["runs"]))
        for row, run in zip(rows, entry["runs"]):
            b = run["baseline"]
            margin = "" if b["worstMargin"] is None else f"{b['worstMargin']:.2f}"
            self.assertEqual([texts(td) for td in row.findall("td")][-3:], [b["verdict"] or "", margin, b["change"]])
        # The Change column sorts by severity: regression, new failure,
        # missing, worse, fixed, better, same, new.
        ranks = {"regression": 0, "new failure": 1, "missing": 2, "worse": 3, "fixed": 4, "better": 5, "same": 6,
                 "new": 7}
        for row in rows + section.findall(".//table[@class='missing']/tbody/tr"):
            cell = row.findall("td")[-1]
            self.assertEqual(cell.get("data-v"), str(ranks[texts(cell)]))
        # The Changes section at the top lists, most severe first, each run
        # that changed but better, linked to its row and its chart.
        headings = [texts(h) for h in changes.findall(".//h3")]
        self.assertEqual(headings, ["Regressions (1)", "Missing (1)", "Worse (1)", "Fixed (1)"])
        ids = {e.get("id") for e in page.iter() if e.get("id")}
        links = [[a.get("href") for a in li.findall(".//a")] for li in changes.findall(".//li")]
        self.assertEqual(len(links), 4)
        for hrefs in links:
            self.assertTrue(all(h[1:] in ids for h in hrefs), hrefs)
        by_channel = {r["identity"]["channel"]: i + 1 for i, r in enumerate(entry["runs"])}
        self.assertEqual(links[0], [f"#file-1-run-{by_channel['1']}-row", f"#file-1-run-{by_channel['1']}"])
        self.assertEqual(links[1], ["#file-1-missing-1"])
        self.assertIn("PASS at -5.00 dB \u2192 FAIL at 1.00 dB", texts(changes.findall(".//li")[0]))
        # The filters, one per verdict and per change, with their counts.
        groups = page.findall(".//div[@id='filters']/div")
        self.assertEqual([[texts(item) for item in group] for group in groups],
                         [["PASS (5)", "FAIL (3)", "NoRq (0)", "no limit (0)"],
                          ["regression (1)", "new failure (0)", "missing (1)", "worse (1)", "fixed (1)",
                           "better (0)", "same (4)", "new (1)"]])
        # A changed run's caption says where it came from.
        captions = {r["identity"]["channel"]: texts(f.find("figcaption"))
                    for f, r in zip(section.findall(".//figure"), entry["runs"])}
        self.assertIn("PASS \u2192 FAIL regression", captions["1"])
        self.assertIn("FAIL \u2192 PASS fixed", captions["2"])
        self.assertIn("PASS \u2192 PASS worse", captions["3"])
        self.assertNotIn("\u2192", captions["6"])
        missing = section.findall(".//table[@class='missing']/tbody/tr")
        self.assertEqual([[texts(td) for td in row.findall("td")] for row in missing],
                         [[m["identity"]["name"], m["identity"]["testName"], m["verdict"],
                           f"{m['worstMargin']:.2f}", "missing"] for m in entry["missing"]])
        figures = section.findall(".//figure")
        self.assertEqual(len(figures), len(entry["runs"]))
        # The chart of a regression or a run that got worse draws its
        # baseline's levels, as its sheet's chart does: -50 dB held over
        # every sample in the earlier build.
        for figure, run in zip(figures, entry["runs"]):
            baseline = decode_path(chart_paths(figure).get("baseline", ""))
            regression = run["baseline"]["change"] in ("regression", "worse")
            self.assertEqual(baseline, {x: 5000 for x in range(1, 31)} if regression else {}, run["sheet"])

    def test_the_report_file_is_checked_and_replaced_as_the_others(self):
        self.write("a.csv", result_file(2, [record(2, "G.168(2007) 2Aa - x", [-6, -30, -60])]))
        self.write("r.html", "old")
        os.chmod(self.path("r.html"), 0o640)
        _, _, err = self.html("-a", "--html", "r.html", "a.csv")
        self.assertIn("HTML report saved as " + self.path("r.html") + ".\n", err)
        self.assertEqual(os.stat(self.path("r.html")).st_mode & 0o777, 0o640)
        self.page("r.html")
        for args, message in [
            (["--html", "a.csv"], "kovan-report: a.csv: is the result file; refusing to write the HTML report over it"),
            (["--json", "same", "--html", "same"], "kovan-report: same: is the --json file; refusing to write the "
                                                   "HTML report over it"),
            (["--json", "-", "--html", "-"], "kovan-report: --json and --html cannot both write to standard output"),
            (["--html", "."], "kovan-report: .: Is a directory"),
            (["--html", "missing/r.html"], "kovan-report: missing/r.html: No such file or directory"),
            (["--html="], "kovan-report: option '--html' requires an argument"),
        ]:
            rc, out, err = self.run_cli("-a", *args, "a.csv")
            self.assertEqual((rc, out), (2, ""), args)
            self.assertIn(message + "\n", err)
        self.assertFalse(os.path.exists(self.path("same")))
        rc, out, err = self.run_cli("-a", "--html", "-", "a.csv")
        self.assertEqual(rc, 0, err)
        self.assertTrue(out.startswith("<!DOCTYPE html>\n"))


class DevTools:
    """Headless Chromium driven through the DevTools protocol on a pipe
    (--remote-debugging-pipe: commands in on descriptor 3, answers out on
    4, each a JSON text ended by a NUL), with one page."""

    def __init__(self, width=1280, height=900):
        self.profile = tempfile.mkdtemp(prefix="kovan-chromium-")
        commands, self.to_browser = os.pipe()
        self.from_browser, answers = os.pipe()
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile,
                 "--remote-debugging-pipe", f"--window-size={width},{height}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def descriptors():
            os.dup2(commands, 3)
            os.dup2(answers, 4)

        self.process = subprocess.Popen([CHROMIUM, *flags, "about:blank"], pass_fds=(3, 4), preexec_fn=descriptors,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands)
        os.close(answers)
        self.buffer, self.next_id, self.events = b"", 0, []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable", session=True)
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=width, height=height,
                  deviceScaleFactor=1, mobile=False)

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)

    def message(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("Chromium did not answer")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise EOFError("Chromium ended")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, session=False, timeout=60, **params):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params}
        if session:
            command["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(command).encode() + b"\0")
        while True:
            answer = self.message(timeout)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]
            self.events.append(answer)

    def wait_for(self, method, timeout=60):
        for i, event in enumerate(self.events):
            if event.get("method") == method:
                return self.events.pop(i)
        while True:
            event = self.message(timeout)
            if event.get("method") == method:
                return event
            self.events.append(event)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(result["exceptionDetails"])
        return result["result"].get("value")

    def load(self, url):
        """Loads url and returns the seconds until its first screen is
        captured."""
        start = time.monotonic()
        self.call("Page.navigate", session=True, url=url)
        self.wait_for("Page.loadEventFired")
        shot = self.call("Page.captureScreenshot", session=True, format="png")["data"]
        return time.monotonic() - start, base64.b64decode(shot)

    def errors(self):
        """The script errors, failed loads and console errors so far (a
        blocked script or style is one)."""
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"].get("text"))
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "warning"):
                found.append(str(params.get("args")))
            elif method == "Log.entryAdded" and params["entry"].get("level") in ("error", "warning"):
                found.append(params["entry"].get("text"))
        return found


# What the page holds once the script has run: rows, figures and charts
# per result file, the verdict of every row, and the script's own marks.
DOM_FACTS = """(() => {
  const files = [...document.querySelectorAll('section.file')].map(s => ({
    rows: s.querySelectorAll('tbody tr').length, figures: s.querySelectorAll('figure.run svg.chart').length,
    verdicts: [...s.querySelectorAll('tbody tr td:nth-child(5)')].map(td => td.textContent)}));
  return {files, js: document.documentElement.classList.contains('js'),
          buttons: document.querySelectorAll('th button').length,
          filter: !!document.getElementById('fail-only'), images: document.images.length};
})()"""


@unittest.skipUnless(CHROMIUM, "chromium not installed (scripts/install-deps --tests installs it)")
class Browser(HtmlCase):
    """The reports in headless Chromium: the examples' and a 1000-run file's,
    in one browser."""

    def setUp(self):
        super().setUp()
        self.browser = DevTools()

    def tearDown(self):
        self.browser.close()
        super().tearDown()

    def test_the_examples_and_a_thousand_runs_in_a_browser(self):
        shutil.copytree(EXAMPLES, self.path("ex"))
        name = "G.168(2007) 2Aa - " + HOSTILE
        self.write("ex/hostile.csv", result_file(2, [record(2, name, [-6, -30, -60, -61])]))
        self.html("-a", "--json", "ex.json", "--html", "ex.html", "ex/layout2/suite-l2.csv", "ex/layout1/",
                  "ex/hostile.csv")
        with open(self.path("ex.json")) as f:
            report = json.load(f)
        browser = self.browser
        seconds, shot = browser.load("file://" + self.path("ex.html"))
        self.assertTrue(shot.startswith(b"\x89PNG"))
        with open(self.path("ex.png"), "wb") as f:
            f.write(shot)
        facts = browser.evaluate(DOM_FACTS)
        self.assertEqual(browser.errors(), [])
        self.assertEqual((facts["js"], facts["filter"], facts["buttons"], facts["images"]), (True, True, 27, 0))
        self.assertEqual([f["verdicts"] for f in facts["files"]],
                         [[r["verdict"] for r in f["runs"]] for f in report["files"]])
        self.assertEqual([(f["rows"], f["figures"]) for f in facts["files"]],
                         [(len(f["runs"]),) * 2 for f in report["files"]])
        self.assertEqual(browser.evaluate("document.querySelector('section:last-of-type td:nth-child(3)')"
                                          ".textContent"), name)

        # The pointer over the middle of the first chart: its sample's values.
        box = browser.evaluate("(() => { const f = document.querySelector('figure.run'); f.scrollIntoView();"
                               "const r = f.querySelector('g.data').getBoundingClientRect();"
                               "return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        browser.call("Input.dispatchMouseEvent", session=True, type="mouseMoved", x=box[0], y=box[1])
        readout = browser.evaluate("document.getElementById('readout').textContent")
        self.assertRegex(readout, r"^t \d+\.\d s · level -?\d+\.\d\d dB · limit -?\d+\.\d\d dB · (PASS|FAIL)$")
        # The PASS filter unticked hides the passing runs, ticked shows them.
        visible = "[...document.querySelectorAll('figure.run')].filter(f => f.offsetParent).length"
        shown = browser.evaluate("document.getElementById('show-v-pass').click();" + visible)
        self.assertEqual(shown, sum(r["verdict"] != "PASS" for f in report["files"] for r in f["runs"]))
        shown = browser.evaluate("document.getElementById('show-v-pass').click();" + visible)
        self.assertEqual(shown, sum(len(f["runs"]) for f in report["files"]))
        # FAIL only, then sorted by the FAIL count, descending.
        shown = browser.evaluate("document.getElementById('fail-only').click();"
                                 "[...document.querySelectorAll('figure.run')].filter(f => f.offsetParent).length")
        self.assertEqual(shown, sum(r["verdict"] == "FAIL" for f in report["files"] for r in f["runs"]))
        counts = browser.evaluate("(() => { const b = document.querySelectorAll('table')[1]"
                                  ".querySelectorAll('th button')[5]; b.click(); b.click();"
                                  "return [...document.querySelectorAll('table')[1].tBodies[0].rows]"
                                  ".map(r => +r.cells[5].textContent); })()")
        self.assertEqual(counts, sorted(counts, reverse=True))
        self.assertEqual(browser.errors(), [])
        # Printed, the filter off again: after each file's table one run to
        # a page, read back page by page by pdftotext.
        browser.evaluate("document.getElementById('fail-only').click()")
        with open(self.path("ex.pdf"), "wb") as f:
            f.write(base64.b64decode(browser.call("Page.printToPDF", session=True)["data"]))
        pages = subprocess.run(["pdftotext", "-layout", self.path("ex.pdf"), "-"], capture_output=True, text=True,
                               check=True).stdout.split("\f")
        charts = [page.count("Time(sec)") for page in pages]
        self.assertEqual(sorted(set(charts)), [0, 1], charts)
        self.assertEqual(sum(charts), sum(len(f["runs"]) for f in report["files"]))
        self.assertIn("Runs of ex/layout2/suite-l2.csv", pages[0])

        # A thousand runs: the first screen in time, a row and a chart each.
        subprocess.run([BENCH, "generate", "1000", "2", self.path("big.csv")], check=True)
        self.html("-a", "--json", "big.json", "--html", "big.html", "big.csv")
        with open(self.path("big.json")) as f:
            big = json.load(f)
        size = os.path.getsize(self.path("big.html"))
        self.assertLess(size, 15 * 1024 * 1024)
        seconds, shot = browser.load("file://" + self.path("big.html"))
        print(f"1000 runs: {size / 1048576:.1f} MB, first screen in {seconds:.2f} s")
        self.assertLess(seconds, 30)
        with open(self.path("big.png"), "wb") as f:
            f.write(shot)
        facts = browser.evaluate(DOM_FACTS)
        self.assertEqual([(f["rows"], f["figures"]) for f in facts["files"]], [(1000, 1000)])
        self.assertEqual(facts["files"][0]["verdicts"], [r["verdict"] for r in big["files"][0]["runs"]])
        self.assertTrue(facts["js"])
        self.assertEqual(browser.errors(), [])


if __name__ == "__main__":
    unittest.main()
