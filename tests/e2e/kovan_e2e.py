"""Helpers for the end-to-end tests: result files, running the command-line
front end, and reading back the .xlsx it wrote with openpyxl and the chart
XML inside the package."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

BUILD = os.environ.get("KOVAN_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
CLI = os.path.join(BUILD, "kovan-report")
# The instrument's sample files are not part of the repository: they live in
# ../shared/samples beside it. Without them the tests that need a sample take
# the repository's own examples, which hold the same folders and names
# (layout1/suite-l1.csv with its g168spec.ini, layout2/suite-l2.csv), and
# skip with this reason when neither is there.
EXAMPLES = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
SAMPLES = os.environ.get("KOVAN_SAMPLES") or os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared",
                                                          "samples")
if not os.path.isdir(SAMPLES):
    SAMPLES = EXAMPLES
SAMPLES_MISSING = f"sample result files not found in {os.path.abspath(SAMPLES)} (../shared/samples beside the repository)"

# What the tests know of each set: runs per file, some sheet names of the
# layout-2 file (by position), its sections in order, the limits of its
# first sheet's first rows, the totals and FAIL counts of an import with the
# limits applied.
SAMPLE_FACTS = {
    "shared": {
        "runs": {1: 30, 2: 27},
        "fails": {1: 29, 2: 26},
        "l2_sheets": {0: "2Aa - Convergence w NLP", 19: "Fax  Caller Side w NLP"},
        "l2_sections": ["Aa2", "Ab2", "Ba2", "Bb2", "Ca2", "Cb2", "Cc2", "A3", "Ba3", "Bb3", "C3", "A4", "A5", "A6",
                        "A7", "A8", "A9", "B9", "C9", "A10", "B10", "C10", "D10", "A13", "B13", "A15", "B15"],
        "l2_totals": "27 runs: 1 PASS, 26 FAIL, 0 NoRq, 0 no limit",
        "l2_first_limits": [-6, -6, -7.75, -9.5, -11.25, -13, -14.75, -16.5, -18.25, -45],
    },
    "examples": {
        "runs": {1: 4, 2: 5},
        "fails": {1: 2, 2: 1},
        "l2_sheets": {0: "2Aa - Convergence w NLP", 1: "2Ba - Convergence w o NLP", 4: "5  - Infinite Return Loss"},
        "l2_sections": ["Aa2", "Ba2", "A3", "A4", "A5"],
        "l2_totals": "5 runs: 4 PASS, 1 FAIL, 0 NoRq, 0 no limit",
        "l2_first_limits": [-6, -6, -7.75, -9.5, -11.25, -13, -14.75, -16.5, -18.25, -55],
    },
}
FACTS = SAMPLE_FACTS["examples" if os.path.abspath(SAMPLES) == EXAMPLES else "shared"]

HEADERS = {
    0: "Date,Time,Test Name,Span Name,Channel(s),delta T(sec),Echo Level Data...",
    1: "Date,Time,Test Name,Span Name,Channel(s),Destination,delta T(sec),Echo Level Data...",
    2: "Date,Time,Test Name,Span Name,Channel(s),Destination,delta T(sec), L Rin, L Sgen, Freq, "
       "Hybrid Model#, Hybrid Level, Hybrid Delay, Echo Level Data...",
    3: "Date,Time,Test Name,Span Name,Channel(s),Jitter Buffer (ms),Packet Size (ms), Destination, "
       "delta T(sec), L Rin, L Sgen, Freq, Hybrid Model#, Hybrid Level, Hybrid Delay, Echo Level Data...",
}

# When set, every workbook an end-to-end test reads back is also copied into
# this folder (once per content), for the schema check of the writer suite
# (test_writer.Schema) to validate all of them after the other suites ran.
KEEP_WORKBOOKS = os.environ.get("KOVAN_KEEP_WORKBOOKS")


# LibreOffice 7.4's CSV filter: comma, double quotes, UTF-8, from line 1,
# numbers in full rather than as shown, and with sheet -1 every sheet into a
# file of its own, named BOOK-SHEET.csv.
CSV_EVERY_SHEET = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"


def soffice(target, outdir, books, profile=None, timeout=600):
    """Converts books with headless LibreOffice to target in outdir and
    returns the finished process. Without a profile folder it uses one of
    its own and removes it; a suite that converts often passes one, since
    making it is most of the first start's time."""
    own = profile is None
    if own:
        profile = tempfile.mkdtemp(prefix="kovan-lo-")
    try:
        return subprocess.run(["soffice", "--headless", "--norestore", f"-env:UserInstallation=file://{profile}",
                               "--convert-to", target, "--outdir", outdir, *books],
                              capture_output=True, text=True, timeout=timeout)
    finally:
        if own:
            shutil.rmtree(profile, ignore_errors=True)


class LibreOfficeProfile:
    """A LibreOffice profile folder for a whole test class, in cls.profile."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.profile = tempfile.mkdtemp(prefix="kovan-lo-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.profile, ignore_errors=True)
        super().tearDownClass()


def keep_workbook(source):
    """Copies the workbook at source (a path or an open file) into
    KOVAN_KEEP_WORKBOOKS, named by its content, when that is set."""
    if not KEEP_WORKBOOKS:
        return
    if hasattr(source, "read"):
        at = source.tell()
        data = source.read()
        source.seek(at)
    else:
        with open(source, "rb") as f:
            data = f.read()
    os.makedirs(KEEP_WORKBOOKS, exist_ok=True)
    kept = os.path.join(KEEP_WORKBOOKS, hashlib.sha1(data).hexdigest() + ".xlsx")
    if not os.path.exists(kept):
        with open(kept + f".{os.getpid()}", "wb") as f:
            f.write(data)
        os.replace(kept + f".{os.getpid()}", kept)


def read_workbook(source):
    """The workbook at source (a path or an open file) as openpyxl reads it;
    the common read-back of the suites, which also keeps a copy for the
    schema check."""
    keep_workbook(source)
    return openpyxl.load_workbook(source)


NS = {
    "c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "r": "http://schemas.openxmlformats.org/package/2006/relationships",
}


def record(layout, name, samples, interval="0.1", conditions=("-20", "-40", "1004", "1", "-6.9", "5"),
           date="03/15/2011", time="14:22:05", span="Span A", channels="1", destination="ECAN 1",
           jitter="60", packet="20", trailing_comma=False):
    """One test-run record line; samples is a list of numbers or texts."""
    fields = [date, time, name, span, channels]
    if layout == 3:
        fields += [jitter, packet]
    if layout >= 1:
        fields.append(destination)
    fields.append(interval)
    if layout >= 2:
        fields += list(conditions)
    fields += [s if isinstance(s, str) else repr(float(s)) for s in samples]
    return ",".join(fields) + ("," if trailing_comma else "")


def result_file(layout, records, preamble="Kovan Echo Canceller Test Suite\nZelkor version 9.3.6.0\n\n"):
    return preamble + HEADERS[layout] + "\n" + "\n".join(records) + "\n"


class ImportCase(unittest.TestCase):
    """A scratch directory per test and the CLI to import into it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kovan-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text, encoding="latin-1"):
        with open(self.path(name), "wb") as f:
            f.write(text.encode(encoding) if isinstance(text, str) else text)
        return self.path(name)

    def run_cli(self, *args):
        done = subprocess.run([CLI, *args], cwd=self.dir, capture_output=True, text=True,
                              encoding="latin-1", timeout=120)
        return done.returncode, done.stdout, done.stderr

    def import_file(self, name, text, apply=True, expect=0):
        self.write(name, text)
        args = (["--apply-spec"] if apply else []) + [name]
        rc, out, err = self.run_cli(*args)
        self.assertEqual(rc, expect, out + err)
        return rc, out, err

    def workbook(self, name):
        return read_workbook(self.path(name))


def chart_of_sheet(xlsx, sheet_number):
    """The chart XML root and the drawing anchor of worksheet sheet_number
    (1-based, in file order), or (None, None) when it has no chart."""
    with zipfile.ZipFile(xlsx) as z:
        names = set(z.namelist())
        rels = f"xl/worksheets/_rels/sheet{sheet_number}.xml.rels"
        if rels not in names:
            return None, None
        drawing = None
        for rel in ET.fromstring(z.read(rels)).findall("r:Relationship", NS):
            if rel.get("Type").endswith("/drawing"):
                drawing = os.path.normpath(os.path.join("xl/worksheets", rel.get("Target")))
        if drawing is None:
            return None, None
        drawing_rels = os.path.join(os.path.dirname(drawing), "_rels", os.path.basename(drawing) + ".rels")
        chart = None
        for rel in ET.fromstring(z.read(drawing_rels)).findall("r:Relationship", NS):
            if rel.get("Type").endswith("/chart"):
                chart = os.path.normpath(os.path.join(os.path.dirname(drawing), rel.get("Target")))
        return ET.fromstring(z.read(chart)), ET.fromstring(z.read(drawing))


def chart_summary(root):
    """The parts of a chart the viewer sets: type, series ranges, titles,
    legend, the category axis' major tick marks and its direction."""
    def title_text(node):
        return "".join(t.text or "" for t in node.iter(f"{{{NS['a']}}}t")) if node is not None else None

    plot = root.find("c:chart/c:plotArea", NS)
    series = []
    for ser in plot.iter(f"{{{NS['c']}}}ser"):
        cat = ser.find("c:cat//c:f", NS)
        val = ser.find("c:val//c:f", NS)
        series.append((cat.text if cat is not None else None, val.text))
    cat_ax = plot.find("c:catAx", NS)
    tick = cat_ax.find("c:majorTickMark", NS)
    def fill(node):
        # A line chart's point may have its colours on its marker.
        shape = node.find("c:spPr", NS)
        if shape is None and node.tag == f"{{{NS['c']}}}dPt":
            shape = node.find("c:marker/c:spPr", NS)
        colours = [None if shape is None or shape.find(path, NS) is None else shape.find(path, NS).get("val")
                   for path in ("a:solidFill/a:srgbClr", "a:ln/a:solidFill/a:srgbClr")]
        return tuple(c.upper() if c else None for c in colours)

    fills = [(fill(ser), {int(p.find("c:idx", NS).get("val")): fill(p) for p in ser.findall("c:dPt", NS)})
             for ser in plot.iter(f"{{{NS['c']}}}ser")]
    bar_dir = plot.find("c:barChart/c:barDir", NS)
    orientation = cat_ax.find("c:scaling/c:orientation", NS)
    return {
        "line": plot.find("c:lineChart", NS) is not None,
        "bars": bar_dir.get("val") if bar_dir is not None else None,
        "fills": fills,
        "series": series,
        "title": title_text(root.find("c:chart/c:title", NS)),
        "category_title": title_text(cat_ax.find("c:title", NS)),
        "value_title": title_text(plot.find("c:valAx/c:title", NS)),
        "legend": root.find("c:chart/c:legend", NS) is not None,
        "major_ticks": tick.get("val") if tick is not None else "cross",
        "reversed": orientation is not None and orientation.get("val") == "maxMin",
    }
