"""End-to-end suite of the Windows build: kovan-report.exe run under Wine
(64-bit) on the sample files, beside the Linux build on the same files.
The workbooks must be equal part by part, except the creation time, the
paper size (the locale's) and the path cell (each system's own path); the
reports must say the same. One fresh Wine prefix serves the whole suite
(wineboot takes seconds), made in a temporary folder and removed after.

Run: KOVAN_WIN_BUILD=build-win KOVAN_BUILD=build python3 -m unittest e2e_windows"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
WIN_BUILD = os.path.abspath(os.environ.get("KOVAN_WIN_BUILD", os.path.join(ROOT, "build-win")))
LINUX_BUILD = os.path.abspath(os.environ.get("KOVAN_BUILD", os.path.join(ROOT, "build")))
EXE = os.path.join(WIN_BUILD, "kovan-report.exe")
CLI = os.path.join(LINUX_BUILD, "kovan-report")
WINE = "/usr/lib/wine/wine64"
SAMPLES = os.environ.get("KOVAN_SAMPLES") or os.path.join(ROOT, "..", "shared", "samples")
if not os.path.isdir(SAMPLES):
    SAMPLES = os.path.join(ROOT, "examples")

PREFIX = None


def setUpModule():
    global PREFIX
    PREFIX = tempfile.mkdtemp(prefix="kovan-wine-")
    # A wineboot on a loaded machine, beside another prefix's, has been
    # seen to fail once (exit 53) and pass when run again: a second try on
    # an emptied prefix before the suite gives up.
    for attempt in (1, 2):
        boot = subprocess.run([WINE, "wineboot", "-i"], env=wine_env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=120)
        if boot.returncode == 0:
            return
        subprocess.run(["wineserver", "-k"], env=wine_env(), stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=wine_env(), stderr=subprocess.DEVNULL)
        shutil.rmtree(PREFIX, ignore_errors=True)
        os.makedirs(PREFIX)
    raise RuntimeError("wineboot failed twice (exit %d): %s" % (boot.returncode, boot.stderr.decode("utf-8", "replace")))


def tearDownModule():
    subprocess.run(["wineserver", "-k"], env=wine_env(), stderr=subprocess.DEVNULL)
    shutil.rmtree(PREFIX, ignore_errors=True)


def wine_env():
    env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    return env


def windows_path(path):
    """The path Wine shows a Linux path as: on drive Z:, with backslashes."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_win(cwd, *args, timeout=300):
    p = subprocess.run([WINE, EXE, *args], cwd=cwd, env=wine_env(), capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def run_linux(cwd, *args):
    p = subprocess.run([CLI, *args], cwd=cwd, capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def parts(book, paths):
    """The workbook's parts by name, with the named exceptions made equal:
    the creation and change times, the paper size, and the saved paths
    (each system's form of them) as PATH."""
    out = {}
    with zipfile.ZipFile(book) as z:
        for name in z.namelist():
            data = z.read(name).decode("utf-8")
            if name == "docProps/core.xml":
                data = re.sub(r"<dcterms:(created|modified)[^>]*>[^<]*</dcterms:\1>", "", data)
            data = re.sub(r' paperSize="\d+"', "", data)
            for path in paths:
                data = data.replace(xml_text(path), "PATH")
            out[name] = data
    return out


class Side:
    """One system's folder with the samples copied in."""

    def __init__(self, root, name):
        self.dir = os.path.join(root, name)
        shutil.copytree(SAMPLES, self.dir, ignore=shutil.ignore_patterns("*.xlsx", "README.md"))

    def path(self, *names):
        return os.path.join(self.dir, *names)


class WindowsCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kovan-e2e-win-")
        self.lin = Side(self.root, "lin")
        self.win = Side(self.root, "win")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def assertSameWorkbook(self, linux_book, windows_book):
        paths = [linux_book, windows_path(windows_book)]
        a, b = parts(linux_book, paths), parts(windows_book, paths)
        self.assertEqual(sorted(a), sorted(b))
        for name in a:
            self.assertEqual(a[name], b[name], name)


class Workbooks(WindowsCase):
    """The workbooks and reports of the same imports on both systems."""

    def test_the_samples_give_the_linux_builds_workbooks_and_reports(self):
        for layout, name in (("layout1", "suite-l1"), ("layout2", "suite-l2")):
            args = ["-a", "-s", "--json", "r.json", "--junit", "r.xml", "--html", "r.html", f"{layout}/{name}.csv"]
            lrc, _, lerr = run_linux(self.lin.dir, *args)
            wrc, wout, werr = run_win(self.win.dir, *args)
            self.assertEqual((wrc, wout), (lrc, ""), werr)
            self.assertIn(f"Workbook saved as {windows_path(self.win.path(layout, name + '.xlsx'))}.",
                          werr.splitlines())
            self.assertIn(f"JSON report saved as {windows_path(self.win.path('r.json'))}.", werr.splitlines())
            self.assertSameWorkbook(self.lin.path(layout, name + ".xlsx"), self.win.path(layout, name + ".xlsx"))
            with open(self.lin.path("r.json")) as f:
                ljson = json.load(f)
            with open(self.win.path("r.json")) as f:
                wjson = json.load(f)
            self.assertEqual(ljson["totals"], wjson["totals"])
            lruns = [{k: v for k, v in r.items()} for r in ljson["files"][0]["runs"]]
            wruns = [{k: v for k, v in r.items()} for r in wjson["files"][0]["runs"]]
            self.assertEqual(lruns, wruns)
            self.assertTrue(wjson["files"][0]["workbook"].endswith(f"/{layout}/{name}.xlsx"), wjson["files"][0])
            lcases = [(c.get("name"), c.find("failure") is not None) for c in ET.parse(self.lin.path("r.xml")).iter("testcase")]
            wcases = [(c.get("name"), c.find("failure") is not None) for c in ET.parse(self.win.path("r.xml")).iter("testcase")]
            self.assertEqual(lcases, wcases)
            with open(self.win.path("r.html"), encoding="utf-8") as f:
                html = f.read()
            self.assertIn("FAIL", html)
            self.assertNotIn("\r\n", html)

    def test_a_file_of_270_runs_gives_the_same_workbook(self):
        with open(os.path.join(SAMPLES, "layout2", "suite-l2.csv"), newline="") as f:
            lines = f.read().split("\n")
        records = [l for l in lines if l.count(",") > 13 and "G.168" in l.split(",")[2]]
        head = lines[:lines.index(records[0])]
        repeated = (records * (270 // len(records) + 1))[:270]
        text = "\n".join(head + repeated) + "\n"
        for side in (self.lin, self.win):
            with open(side.path("big.csv"), "w", newline="") as f:
                f.write(text)
        self.assertEqual(run_linux(self.lin.dir, "-a", "-s", "big.csv")[0], 0)
        rc, _, err = run_win(self.win.dir, "-a", "-s", "big.csv")
        self.assertEqual(rc, 0, err)
        self.assertIn("270 runs:", err)
        self.assertSameWorkbook(self.lin.path("big.xlsx"), self.win.path("big.xlsx"))

    def test_json_to_standard_output_has_no_carriage_returns(self):
        rc, out, err = run_win(self.win.dir, "-a", "--json", "-", "layout2/suite-l2.csv")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("\r", out)
        self.assertEqual(json.loads(out)["totals"]["runs"], len(json.loads(out)["files"][0]["runs"]))


class Files(WindowsCase):
    """The files layer's promises: never replace by accident, -o and -f,
    -d, UTF-8 names, long paths."""

    def test_output_onto_an_existing_file_replaces_it_and_onto_the_result_file_is_refused(self):
        # Every file on a drive had inode 0 under stat(): any two were one.
        with open(self.win.path("keep.xlsx"), "w") as f:
            f.write("the user's own")
        rc, _, err = run_win(self.win.dir, "-o", "keep.xlsx", "layout2/suite-l2.csv")
        self.assertEqual(rc, 0, err)
        self.assertTrue(zipfile.is_zipfile(self.win.path("keep.xlsx")))
        rc, _, err = run_win(self.win.dir, "-o", "layout2/../layout2/suite-l2.csv", "layout2/suite-l2.csv")
        self.assertEqual(rc, 2, err)
        self.assertIn("is the result file; refusing to write the workbook over it", err)
        self.assertEqual(sorted(os.listdir(self.win.path("layout2"))), ["suite-l2.csv"])

    def test_force_replaces_the_workbook_and_without_it_the_next_number_is_taken(self):
        self.assertEqual(run_win(self.win.dir, "layout1/suite-l1.csv")[0], 0)
        first = os.stat(self.win.path("layout1", "suite-l1.xlsx")).st_mtime_ns
        rc, _, err = run_win(self.win.dir, "-f", "-a", "layout1/suite-l1.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(os.listdir(self.win.path("layout1"))), ["g168spec.ini", "suite-l1.csv", "suite-l1.xlsx"])
        self.assertNotEqual(os.stat(self.win.path("layout1", "suite-l1.xlsx")).st_mtime_ns, first)
        rc, _, err = run_win(self.win.dir, "layout1/suite-l1.csv")
        self.assertEqual(rc, 0, err)
        self.assertIn("suite-l1 (2).xlsx", err)
        # No hidden file of a save is left.
        self.assertEqual([n for n in os.listdir(self.win.path("layout1")) if n.startswith(".kovan")], [])

    def test_output_dir_and_a_name_in_another_script(self):
        os.mkdir(self.win.path("out"))
        shutil.copy(self.win.path("layout2", "suite-l2.csv"), self.win.path("試験 é.csv"))
        rc, _, err = run_win(self.win.dir, "-d", "out", "試験 é.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.listdir(self.win.path("out")), ["試験 é.xlsx"])
        self.assertIn(windows_path(self.win.path("out", "試験 é.xlsx")), err)

    def test_a_path_longer_than_windows_allows_gets_a_clear_message(self):
        deep = self.win.dir
        while len(deep) < 300:
            deep = os.path.join(deep, "folder-of-results")
        os.makedirs(deep)
        shutil.copy(self.win.path("layout2", "suite-l2.csv"), os.path.join(deep, "run.csv"))
        rc, _, err = run_win(self.win.dir, os.path.relpath(os.path.join(deep, "run.csv"), self.win.dir))
        self.assertNotEqual(rc, 0)
        self.assertIn("File name too long", err)
        self.assertFalse(os.path.exists(os.path.join(deep, "run.xlsx")))


class Batch(WindowsCase):
    """A batch: child processes --jobs at a time, each file's facts back to
    the parent, a bad file failing alone; and --baseline."""

    def test_a_batch_with_a_bad_file_fails_that_file_alone(self):
        with open(self.win.path("layout2", "bad.csv"), "w") as f:
            f.write("no result file\n")
        shutil.copy(self.win.path("layout1", "suite-l1.csv"), self.win.path("layout2", "second.csv"))
        rc, _, err = run_win(self.win.dir, "-a", "-j", "2", "--json", "b.json", "layout2")
        self.assertEqual(rc, 1, err)
        self.assertIn("3 files: 2 imported, 1 failed", err)
        with open(self.win.path("b.json")) as f:
            report = json.load(f)
        self.assertEqual([f["imported"] for f in report["files"]], [False, True, True])
        self.assertEqual(report["totals"]["runs"], sum(len(f["runs"]) for f in report["files"]))
        self.assertTrue(os.path.exists(self.win.path("layout2", "suite-l2.xlsx")))
        self.assertTrue(os.path.exists(self.win.path("layout2", "second.xlsx")))

    def test_a_workbook_said_saved_is_not_replaced_by_a_later_file_with_force(self):
        # run.csv fails at its 9th run: its partial workbook takes the free
        # name "run (2).xlsx", which is the first name of "run (2).csv".
        # A child started again learns what the earlier one saved.
        with open(self.win.path("layout1", "suite-l1.csv"), newline="") as f:
            lines = f.read().split("\n")
        head = lines[:4]
        fields = [line.split(",") for line in lines[4:] if "G.168" in line][0]
        named = lambda test: ",".join(fields[:2] + ["G.168(2007) " + test] + fields[3:])
        records = [named(f"3C - run {i}") for i in range(8)] + [named("2Aa what?")]
        for name, text in (("run.csv", head + records), ("run (2).csv", head + [named("3C - second")])):
            with open(self.win.path(name), "w", newline="") as f:
                f.write("\n".join(text) + "\n")
        with open(self.win.path("run.xlsx"), "wb") as f:
            f.write(b"the user's own")
        rc, _, err = run_win(self.win.dir, "-f", "-j", "2", "run.csv", "run (2).csv")
        self.assertEqual(rc, 1, err)
        lines = err.splitlines()
        second, third = windows_path(self.win.path("run (2).xlsx")), windows_path(self.win.path("run (2) (2).xlsx"))
        self.assertIn(f"run.csv: Partial workbook saved as {second}: 8 of 9 runs.", lines)
        self.assertIn(f"run (2).csv: Not replacing {second}: this run saved a workbook there; a free name is taken.",
                      lines)
        self.assertIn(f"run (2).csv: Workbook saved as {third}.", lines)
        sheets = lambda book: re.findall(r'<sheet name="([^"]*)"', zipfile.ZipFile(book).read("xl/workbook.xml").decode())
        self.assertEqual(sheets(self.win.path("run (2).xlsx"))[:8], [f"3C - run {i}" for i in range(8)])
        self.assertEqual(sheets(self.win.path("run (2) (2).xlsx"))[0], "3C - second")
        with open(self.win.path("run.xlsx"), "rb") as f:
            self.assertEqual(f.read(), b"the user's own")

    def test_a_baseline_report_gives_the_linux_builds_changes(self):
        for run, side in ((run_linux, self.lin), (run_win, self.win)):
            self.assertEqual(run(side.dir, "-a", "--json", "base.json", "layout2/suite-l2.csv")[0], 0)
            with open(side.path("layout2", "suite-l2.csv"), newline="") as f:
                text = f.read()
            # Every run's levels 40 dB higher: what passed is a regression.
            lines = text.split("\n")
            for i, line in enumerate(lines):
                fields = line.split(",")
                if len(fields) > 13 and "G.168" in fields[2]:
                    lines[i] = ",".join(fields[:13] + [f"{float(v) + 40:.1f}" if v.strip() else v
                                                       for v in fields[13:]])
            with open(side.path("now.csv"), "w", newline="") as f:
                f.write("\n".join(lines))
        args = ["-a", "-f", "--baseline", "base.json", "--strict=regressions", "now.csv"]
        lrc, _, lerr = run_linux(self.lin.dir, *args)
        wrc, _, werr = run_win(self.win.dir, *args)
        self.assertEqual(wrc, lrc, werr)
        # The same lines, but for the separators of the file names.
        changes = lambda err: [l.replace("\\", "/") for l in err.splitlines()
                               if "regression" in l or "baseline" in l.lower()]
        self.assertIn("regression", " ".join(changes(werr)), werr)
        self.assertEqual(changes(werr), changes(lerr))


if __name__ == "__main__":
    unittest.main()
