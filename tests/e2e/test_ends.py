"""Honest ends: what a failed, hostile, limited or killed run leaves and
says. A failed import never replaces a workbook and never calls its
partial workbook saved; texts from outside reach the terminal escaped; a
batch's imports need no more descriptors than a single one; an unusable
--output is refused before the import; a save or a UTF-16 conversion
killed at its one remaining window leaves the old file under its name, and
the next run cleans up what it left; the file-name cell of a workbook that
lost its first name to another import names the file it went to. Then
--strict's reasons, -f, and the line of a conversion."""

import html.parser
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import time
import unittest

import openpyxl

from kovan_e2e import CLI, EXAMPLES, ImportCase, read_workbook, record, result_file
from test_safety import sanitized_build

STRACE_REFUSED = None
if not shutil.which("strace"):
    STRACE_REFUSED = "strace is not installed"
elif subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True).returncode != 0:
    STRACE_REFUSED = "strace cannot trace here (ptrace refused)"


def levels(n):
    return [round(-30.0 - 0.01 * i, 2) for i in range(n)]


def runs_file(names, samples=20):
    return result_file(1, [record(1, "G.168(2007) " + name, levels(samples)) for name in names])


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


class EndsCase(ImportCase):
    def run_cli(self, *args, **kw):
        done = subprocess.run([CLI, *args], cwd=self.dir, capture_output=True, timeout=120, **kw)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def listing(self):
        return sorted(os.listdir(self.dir))

    def killed_at(self, syscall, when, args):
        """Runs the CLI on args under strace, holds it at the when-th entry
        to syscall and kills it there with SIGKILL."""
        trace = self.path("..trace")
        tracer = subprocess.Popen(["strace", "-f", "-o", trace, "-e", "trace=" + syscall, "-e",
                                   f"inject={syscall}:delay_enter=1500000:when={when}", CLI, *args],
                                  cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            held = False
            while not held and tracer.poll() is None and time.monotonic() < deadline:
                time.sleep(0.02)
                if not os.path.exists(trace):
                    continue  # strace has not opened its output yet (a loaded machine)
                with open(trace) as f:
                    held = len([l for l in f if re.search(r"\b%s\(" % syscall, l)]) >= when
            self.assertTrue(held, f"never reached {syscall} #{when}")
            time.sleep(0.1)  # in the delay, well before the call itself
            with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
                for pid in f.read().split():
                    os.kill(int(pid), signal.SIGKILL)
        finally:
            tracer.wait(timeout=60)
            if os.path.exists(trace):
                os.unlink(trace)

    def hidden(self):
        return [n for n in os.listdir(self.dir) if n.startswith(".kovan")]


class Faults(EndsCase):
    """One row per way a run used to end dishonestly."""

    def test_each_fault_ends_honestly(self):
        for name, row in [("a failed import with -o", self.failed_import_with_output),
                          ("control bytes", self.control_bytes),
                          ("descriptors of a batch with --json", self.descriptors_with_json),
                          ("an output through a link into a missing folder", self.link_into_missing_folder),
                          ("the sheet-name rule as the README states it", self.sheet_name_rule),
                          ("a replacing save killed between its link and rename", self.killed_replacing_save),
                          ("a conversion killed at each step", self.killed_conversion),
                          ("a first name taken meanwhile", self.name_taken_meanwhile)]:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                row()

    def failed_import_with_output(self):
        self.write("big.csv", runs_file([f"3C - run {i}" for i in range(20)]))
        rc, out, err = self.run_cli("-q", "-a", "-o", "week12.xlsx", "big.csv")
        self.assertEqual(rc, 0, err)
        good = self.read("week12.xlsx")
        self.write("case.csv", runs_file(["2Aa abc", "2Aa what?", "3C - never"]))
        rc, out, err = self.run_cli("-a", "-o", "week12.xlsx", "case.csv")
        self.assertEqual(rc, 1, err)
        self.assertEqual(self.read("week12.xlsx"), good, "the good workbook was replaced")
        self.assertNotIn("Workbook saved as", err)
        self.assertIn("Partial workbook saved as %s: 1 of 3 runs.\n" % self.path("week12 (2).xlsx"), err)
        self.assertEqual(read_workbook(self.path("week12 (2).xlsx")).sheetnames, ["2Aa abc", "Sheet2", "Sheet3"])
        self.assertEqual(len(read_workbook(self.path("week12.xlsx")).worksheets), 20)

    def control_bytes(self):
        hostile = "\x1b[2J\x1b]0;pwn\x07"
        names = [b"c1\xc2\x9b2J.csv", b"raw\x9b2J.csv", b"nel\xc2\x85.csv"]
        for name in names:
            self.write(os.fsdecode(name), runs_file(["3C - x"]))
        # The sheet name holds the first 30 characters after "G.168(2007) ",
        # so the hostile part reaches only the message of the 101st run.
        self.write("max.csv", runs_file(["3C - " + "x" * 25 + hostile] * 101, samples=3))
        for args in ([os.fsdecode(n) for n in names], [os.fsdecode(names[0])], ["max.csv"]):
            done = subprocess.run([CLI, *args], cwd=self.dir, capture_output=True, timeout=120)
            shown = done.stderr
            for byte in (b"\x1b", b"\x07", b"\x9b", b"\x85"):
                self.assertNotIn(byte, shown, args)
        self.assertIn(b"c1\\302\\2332J.csv: Workbook saved as ", subprocess.run(
            [CLI, os.fsdecode(names[0]), os.fsdecode(names[1])], cwd=self.dir, capture_output=True).stderr)
        rc, out, err = self.run_cli(os.fsdecode(names[1]))
        self.assertIn("Workbook saved as %s/raw\\2332J (3).xlsx." % self.dir, err)
        for option, said in (("--bo\x1b[2Jgus", "unrecognized option '--bo\\033[2Jgus'"),
                             ("-a\udc9b", "invalid option -- '\\233'")):
            rc, out, err = self.run_cli(option, "x.csv")
            self.assertEqual((rc, err.splitlines()[0]), (2, "kovan-report: " + said))
        rc, out, err = self.run_cli("max.csv")
        self.assertIn("ERROR! Maximum(100) sheets for test G.168(2007) 3C - " + "x" * 25 +
                      "\\033[2J\\033]0;pwn\\a in use.", err)

    def descriptors_with_json(self):
        for name in ("a.csv", "b.csv"):
            self.write(name, runs_file(["3C - " + name]))
        # The sanitizers' run-time keeps descriptors of its own, and
        # UndefinedBehaviorSanitizer's type checks open a pipe to probe memory.
        most = 12 if sanitized_build() else 6
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))
        rc, out, err = self.run_cli("-j", "1", "--json", "r.json", "a.csv", "b.csv", preexec_fn=limit)
        self.assertEqual(rc, 0, err)
        with open(self.path("r.json")) as f:
            self.assertEqual([f["imported"] for f in json.load(f)["files"]], [True, True])

    def link_into_missing_folder(self):
        self.write("run.csv", runs_file(["3C - x"]))
        os.symlink("missing/x.xlsx", self.path("dangling.xlsx"))
        for output in ("dangling.xlsx", "missing/x.xlsx"):
            rc, out, err = self.run_cli("-o", output, "run.csv")
            self.assertEqual((rc, err), (2, f"kovan-report: {output}: No such file or directory\n"))
        rc, out, err = self.run_cli("--json", "dangling.xlsx", "run.csv")
        self.assertEqual((rc, err), (2, "kovan-report: dangling.xlsx: No such file or directory\n"))
        self.assertEqual(self.listing(), ["dangling.xlsx", "run.csv"])

    def sheet_name_rule(self):
        with open(os.path.join(EXAMPLES, "..", "README.md")) as f:
            readme = " ".join(f.read().split())
        self.assertIn("with every `:` and `/` in it made a space", readme)
        self.assertIn("a name that holds one a sheet name cannot (`\\ ? * [ ]` or a control character) stops the "
                      "import at that run", readme)
        self.write("rule.csv", runs_file(["Fax: Caller/x", "2Aa a*b", "3C - never"]))
        rc, out, err = self.run_cli("rule.csv")
        self.assertEqual(rc, 1, err)
        self.assertIn("A sheet name must not contain any of the characters : \\ / ? * [ ].", err)
        self.assertEqual(read_workbook(self.path("rule.xlsx")).sheetnames[0], "Fax  Caller x")

    @unittest.skipIf(STRACE_REFUSED, STRACE_REFUSED)
    def killed_replacing_save(self):
        self.write("run.csv", runs_file(["3C - x"]))
        self.write("week.xlsx", b"the user's own workbook")
        self.killed_at("renameat", 1, ["-o", "week.xlsx", "run.csv"])
        # The window Linux leaves: the complete file under its hidden name,
        # the target still the old one.
        self.assertEqual(self.read("week.xlsx"), b"the user's own workbook")
        self.assertEqual(len(self.hidden()), 1, self.listing())
        rc, out, err = self.run_cli("-q", "run.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.hidden(), [], "the next save into the folder removes what the killed one left")
        self.assertEqual(self.listing(), ["run.csv", "run.xlsx", "week.xlsx"])

    @unittest.skipIf(STRACE_REFUSED, STRACE_REFUSED)
    def killed_conversion(self):
        text = runs_file(["3C - x"])
        raw = utf16(text)
        # The backup's second name, the text's hidden name, the rename over
        # the result file: at each, the result file is there.
        for syscall, when in (("linkat", 1), ("linkat", 2), ("renameat", 1)):
            with self.subTest(syscall=syscall, when=when):
                for name in self.listing():
                    os.unlink(self.path(name))
                self.write("run.1.csv", raw)
                self.killed_at(syscall, when, ["run.1.csv"])
                self.assertEqual(self.read("run.1.csv"), raw)
                rc, out, err = self.run_cli("run.1.csv")
                self.assertEqual(rc, 0, err)
                self.assertIn("Converted %s from UTF-16 to 8-bit text; the original is kept as %s.\n"
                              % (self.path("run.1.csv"), self.path("run.bak")), err)
                self.assertEqual(self.read("run.1.csv"), text.encode("latin-1"))
                self.assertEqual(self.read("run.bak"), raw)
                self.assertEqual(self.listing(), ["run.1.csv", "run.1.xlsx", "run.bak"])

    @unittest.skipIf(STRACE_REFUSED, STRACE_REFUSED)
    def name_taken_meanwhile(self):
        self.write("run.csv", runs_file(["3C - x"]))
        # The first save is held at the link that gives its file the name,
        # while another import takes that name.
        trace = self.path("..trace")
        # LeakSanitizer cannot look for leaks in a traced process (a
        # sanitized build's); the leaks are the other tests' business.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        tracer = subprocess.Popen(["strace", "-f", "-o", trace, "-e", "trace=linkat", "-e",
                                   "inject=linkat:delay_enter=2000000:when=1", CLI, "-q", "run.csv"],
                                  cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (os.path.exists(trace) and "linkat(" in open(trace).read()):
            time.sleep(0.02)
        rc, out, err = self.run_cli("-q", "run.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(tracer.wait(timeout=60), 0, tracer.stderr.read())
        os.unlink(trace)
        for name in ("run.xlsx", "run (2).xlsx"):
            cached = openpyxl.load_workbook(self.path(name), data_only=True).worksheets[0]["G10"].value
            self.assertEqual(cached, self.path(name))


class Found(EndsCase):
    """One row per fault that a hostile campaign, independent readers of the
    reports and a new user's walk found after the faults above were fixed."""

    def test_each_fault_ends_honestly(self):
        for name, row in [("blanks around an option's number", self.blanks_around_numbers),
                          ("a baseline's test index beyond an int", self.index_beyond_int),
                          ("a NUL byte in a record", self.nul_in_record),
                          ("the command line opens nothing", self.command_line_opens_nothing),
                          ("bidirectional controls", self.bidirectional_controls),
                          ("links of a sheet name of blanks", self.links_of_blank_sheet_names),
                          ("C0 controls in JUnit names and JSON identities", self.c0_in_names_and_identities),
                          ("the printed tables' headings", self.printed_table_headings),
                          ("a folder sync failing after the rename", self.folder_sync_fails),
                          ("UTF-16 files that want one backup", self.utf16_files_sharing_a_backup),
                          ("a folder's files as collected", self.folder_files_collected),
                          ("a partial workbook said saved, then -f", self.partial_then_force),
                          ("--spec-file and --no-workbook", self.spec_file_and_no_workbook),
                          ("a signal while the reports are written", self.signal_while_reports_written),
                          ("numbers near 1e300", self.numbers_near_1e300)]:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                row()

    def blanks_around_numbers(self):
        self.write("run.csv", runs_file(["3C - x"]))
        for option, value in (("--tolerance", " 1"), ("--tolerance", "1 "), ("--tolerance", "\t0.5\t"),
                              ("-j", " 2"), ("-j", "2 ")):
            rc, out, err = self.run_cli("-q", option, value, "--baseline", "run.csv", "run.csv")
            self.assertEqual((rc, err), (0, ""), (option, value))
        for value in (" ", "1 2", "-1 "):
            rc, out, err = self.run_cli("-q", "--tolerance", value, "--baseline", "run.csv", "run.csv")
            self.assertEqual(rc, 2, value)
            self.assertIn("invalid tolerance: '%s'" % value, err)

    def index_beyond_int(self):
        self.write("run.csv", runs_file(["3C - x"]))
        rc, out, err = self.run_cli("-q", "-a", "--json", "old.json", "run.csv")
        self.assertEqual(rc, 0, err)
        with open(self.path("old.json")) as f:
            report = json.load(f)
        for index in (4294967296, 4294967296 + 25, 18446744073709551615, -4294967296):
            report["files"][0]["runs"][0]["identity"]["testIndex"] = index
            self.write("bad.json", json.dumps(report))
            rc, out, err = self.run_cli("-q", "-a", "--baseline", "bad.json", "run.csv")
            self.assertEqual(rc, 2, (index, err))
            self.assertIn("a run with a test index outside 0 to 26", err)

    def nul_in_record(self):
        text = runs_file(["3C - x", "3C - y"]).encode("latin-1")
        at = text.rfind(b"-30.1")
        self.write("nul.csv", text[:at] + b"\0" + text[at + 1:])
        rc, out, err = self.run_cli("nul.csv")
        self.assertEqual(rc, 0, err)
        self.assertIn("Run 2: a NUL byte at byte %d of the file ends its record; the rest of its line is not read.\n"
                      % at, err)
        rc, out, err = self.run_cli("-q", "nul.csv")
        self.assertEqual((rc, err), (0, ""), "a line of the status, not an error")

    def command_line_opens_nothing(self):
        # The window asks before it opens a workbook of 200 run sheets and
        # says when it did not; the command line opens none and says nothing.
        self.write("many.csv", runs_file([f"3C - run {i}" for i in range(200)], samples=3))
        rc, out, err = self.run_cli("many.csv")
        self.assertEqual(rc, 0, err)
        self.assertIn("Workbook saved as", err)
        self.assertNotIn("Not opened", err)
        self.assertNotIn("spreadsheet program", err)


    def bidirectional_controls(self):
        rlo, pdf = "\u202e", "\u202c"
        self.write("g168spec.ini", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -40\nT1 = 100\nL1 = -40\n")
        self.write("bidi.csv", runs_file(["2Aa - " + rlo + "abc", "3C - ok"]), encoding="utf-8")
        rc, out, err = self.run_cli("-a", "--strict", "--html", "r.html", "bidi.csv")
        self.assertEqual(rc, 3, err)
        self.assertNotIn(rlo.encode("utf-8").decode("latin-1"), err, "raw on the terminal")
        self.assertIn("kovan-report: bidi.csv: 1 run FAILs: 2Aa - \\342\\200\\256abc\n", err)
        with open(self.path("r.html"), encoding="utf-8") as f:
            page = f.read()
        # Each text holding the override is shown isolated in a <bdi> and
        # closes it; a title, which holds text only, closes it.
        shown = IsolatedTexts()
        shown.feed(page)
        self.assertGreaterEqual(len(shown.texts), 4, page)
        for tags, text in shown.texts:
            self.assertTrue("bdi" in tags or tags[-1] == "title", (tags, text))
            self.assertEqual(text.count(rlo), text.count(pdf), (tags, text))

    def links_of_blank_sheet_names(self):
        self.write("blank.csv", runs_file(["   ", "3C - x"]))
        rc, out, err = self.run_cli("--html", "r.html", "blank.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(read_workbook(self.path("blank.xlsx")).sheetnames[0].strip(), "")
        with open(self.path("r.html"), encoding="utf-8") as f:
            links = re.findall(r"<a href[^>]*>(.*?)</a>", f.read())
        self.assertEqual(len(links), 4)
        for link in links:
            self.assertTrue(re.sub(r"<[^>]*>", "", link).strip(), links)

    def c0_in_names_and_identities(self):
        text = result_file(1, [record(1, "G.168(2007) 3C - x", levels(5), channels="1\x012"),
                               record(1, "G.168(2007) 3C - y", levels(5), destination="EC\x1fAN")])
        self.write("c0.csv", text)
        rc, out, err = self.run_cli("-q", "--junit", "r.xml", "--json", "r.json", "c0.csv")
        self.assertEqual(rc, 0, err)
        import xml.etree.ElementTree as ET
        junit = [case.get("name") for case in ET.parse(self.path("r.xml")).iter("testcase")]
        with open(self.path("r.json")) as f:
            runs = json.load(f)["files"][0]["runs"]
        self.assertEqual(junit, [run["identity"]["name"] for run in runs])
        self.assertEqual([(r["identity"]["channel"], r["identity"]["destination"]) for r in runs],
                         [("12", "ECAN 1"), ("1", "ECAN")])
        # A baseline read from that report still pairs every run.
        rc, out, err = self.run_cli("-q", "--baseline", "r.json", "--json", "n.json", "c0.csv")
        self.assertEqual(rc, 0, err)
        with open(self.path("n.json")) as f:
            self.assertEqual([r["baseline"]["change"] for r in json.load(f)["files"][0]["runs"]], ["same", "same"])

    @unittest.skipUnless(shutil.which("chromium") and shutil.which("pdftotext"), "chromium or pdftotext missing")
    def printed_table_headings(self):
        self.write("many.csv", runs_file([f"3C - run {i}" for i in range(60)], samples=3))
        rc, out, err = self.run_cli("-q", "--html", "r.html", "many.csv")
        self.assertEqual(rc, 0, err)
        profile = self.path("..profile")
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile,
                 "--print-to-pdf=" + self.path("r.pdf")] + (["--no-sandbox"] if os.geteuid() == 0 else [])
        subprocess.run(["chromium", *flags, "file://" + self.path("r.html")], capture_output=True, timeout=120)
        shutil.rmtree(profile, ignore_errors=True)
        pages = subprocess.run(["pdftotext", "-layout", self.path("r.pdf"), "-"], capture_output=True,
                               text=True).stdout.split("\f")
        table = [p for p in pages[:next(i for i, p in enumerate(pages) if "Charts of" in p)] if "3C - run" in p]
        self.assertGreaterEqual(len(table), 2, "the table fills more than a page")
        for page in table:
            self.assertRegex(page, r"#\s+Sheet\s+Test\s+Conditions\s+Verdict", page[:400])

    @unittest.skipIf(STRACE_REFUSED, STRACE_REFUSED)
    def folder_sync_fails(self):
        # The workbook's own fsync comes first, then its folder's; the
        # report's after them.
        self.write("run.csv", runs_file(["3C - x"]))
        for when, what, name in ((2, "The workbook", "run.xlsx"), (4, "The JSON report", "r.json")):
            with self.subTest(what):
                for made in ("run.xlsx", "r.json"):
                    if os.path.exists(self.path(made)):
                        os.unlink(self.path(made))
                # LeakSanitizer cannot look for leaks in a traced process.
                env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
                done = subprocess.run(["strace", "-f", "-o", os.devnull, "-e", "trace=fsync", "-e",
                                       f"inject=fsync:error=EIO:when={when}", CLI, "--json", "r.json", "run.csv"],
                                      cwd=self.dir, capture_output=True, text=True, timeout=120, env=env)
                self.assertEqual(done.returncode, 1, done.stderr)
                said = ("%s is saved as %s, but its folder could not be synced (Input/output error): the save may "
                        "not survive a power cut\n" % (what, self.path(name)))
                self.assertIn(said, done.stderr)
                self.assertNotIn("Cannot save", done.stderr)
                self.assertEqual(read_workbook(self.path("run.xlsx")).sheetnames[0], "3C - x")
                with open(self.path("r.json")) as f:
                    facts = json.load(f)["files"][0]
                self.assertEqual(facts["workbook"], self.path("run.xlsx"))
                self.assertEqual(facts["imported"], when != 2)
        # A UTF-16 file's conversion syncs its folder first of all: the
        # import goes on, and the run ends as failed.
        with self.subTest("a UTF-16 file's conversion"):
            for made in ("run.xlsx", "r.json"):
                os.unlink(self.path(made))
            self.write("run.csv", utf16(runs_file(["3C - x"])))
            env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
            done = subprocess.run(["strace", "-f", "-o", os.devnull, "-e", "trace=fsync", "-e",
                                   "inject=fsync:error=EIO:when=2", CLI, "--json", "r.json", "run.csv"],
                                  cwd=self.dir, capture_output=True, text=True, timeout=120, env=env)
            self.assertEqual(done.returncode, 1, done.stderr)
            said = ("The conversion of %s is saved, but its folder could not be synced (Input/output error): it may "
                    "not survive a power cut" % self.path("run.csv"))
            self.assertIn("Converted %s from UTF-16 to 8-bit text; the original is kept as %s.\n%s\n"
                          % (self.path("run.csv"), self.path("run.bak"), said), done.stderr)
            self.assertIn("Workbook saved as %s.\n" % self.path("run.xlsx"), done.stderr)
            self.assertEqual(read_workbook(self.path("run.xlsx")).sheetnames[0], "3C - x")
            with open(self.path("r.json")) as f:
                facts = json.load(f)["files"][0]
            self.assertEqual((facts["imported"], facts["error"]), (False, said))
            self.assertEqual(self.read("run.bak")[:2], b"\xff\xfe")

    def utf16_files_sharing_a_backup(self):
        raw = utf16(runs_file(["3C - x"]))
        for round in range(3):
            for name in self.listing():
                os.unlink(self.path(name))
            self.write("week.13.csv", raw)
            self.write("week.12.csv", raw)
            rc, out, err = self.run_cli("-j", "2", "week.13.csv", "week.12.csv")
            self.assertEqual(rc, 1, err)
            self.assertEqual(self.listing(), ["week.12.csv", "week.12.xlsx", "week.13.csv", "week.bak"], round)
            self.assertEqual(self.read("week.13.csv"), raw)
            refused = [line for line in err.splitlines() if line.startswith("week.13.csv: ")]
            self.assertEqual(refused[-1], "week.13.csv: Cannot convert the UTF-16 file in place: the backup name "
                             "week.bak is taken", err)

    def folder_files_collected(self):
        os.mkdir(self.path("res"))
        for name in ("b.csv", "a.CSV", "a (2).csv", "c.log", ".hidden.csv", "d.txt"):
            self.write("res/" + name, runs_file(["3C - " + name]))
        os.mkdir(self.path("res/dir.csv"))
        os.mkfifo(self.path("res/fifo.csv"))
        os.symlink("b.csv", self.path("res/link.csv"))
        os.symlink("missing.csv", self.path("res/dangling.csv"))
        self.write("res/a.xlsx", b"old")
        rc, out, err = self.run_cli("-q", "-f", "--json", "r.json", "res", "res/b.csv")
        self.assertEqual(rc, 0, err)
        with open(self.path("r.json")) as f:
            files = [(f["file"], os.path.basename(f["workbook"])) for f in json.load(f)["files"]]
        self.assertEqual(files, [("res/a (2).csv", "a (2).xlsx"), ("res/a.CSV", "a.xlsx"), ("res/b.csv", "b.xlsx"),
                                 ("res/c.log", "c.xlsx"), ("res/link.csv", "link.xlsx"),
                                 ("res/b.csv", "b (2).xlsx")], "-f replaces a first name once")

    def partial_then_force(self):
        self.write("run.xlsx", b"the user's own")
        self.write("run.csv", runs_file([f"3C - run {i}" for i in range(8)] + ["2Aa what?"]))
        self.write("run (2).csv", runs_file(["3C - second"]))
        for reports in ([], ["--json", "r.json"]):
            with self.subTest(reports=reports):
                for name in ("run (2).xlsx", "run (2) (2).xlsx"):
                    if os.path.exists(self.path(name)):
                        os.unlink(self.path(name))
                rc, out, err = self.run_cli("-f", "-j", "2", *reports, "run.csv", "run (2).csv")
                self.assertEqual(rc, 1, err)
                self.assertIn("run.csv: Partial workbook saved as %s: 8 of 9 runs.\n" % self.path("run (2).xlsx"), err)
                self.assertIn("run (2).csv: Not replacing %s: this run saved a workbook there; a free name is taken.\n"
                              % self.path("run (2).xlsx"), err)
                self.assertIn("run (2).csv: Workbook saved as %s.\n" % self.path("run (2) (2).xlsx"), err)
                self.assertEqual(read_workbook(self.path("run (2).xlsx")).sheetnames[:8],
                                 [f"3C - run {i}" for i in range(8)])
                self.assertEqual(read_workbook(self.path("run (2) (2).xlsx")).sheetnames[0], "3C - second")
                self.assertEqual(self.read("run.xlsx"), b"the user's own")

    def spec_file_and_no_workbook(self):
        os.mkdir(self.path("ro"))
        self.write("ro/run.csv", runs_file(["2Aa - x", "3C - y"]))
        self.write("ro/g168spec.ini", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -20\nT1 = 100\nL1 = -20\n")
        self.write("lab.ini", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -40\nT1 = 100\nL1 = -40\n")
        os.chmod(self.path("ro"), 0o555)
        try:
            rc, out, err = self.run_cli("-a", "--no-workbook", "--spec-file", "lab.ini", "--json", "-", "ro/run.csv")
        finally:
            os.chmod(self.path("ro"), 0o755)
        self.assertEqual(rc, 0, err)
        report = json.loads(out)
        self.assertEqual((report["options"]["specFile"], report["options"]["noWorkbook"]), ("lab.ini", True))
        self.assertEqual([r["verdict"] for r in report["files"][0]["runs"]], ["FAIL", "no limit"], "lab.ini's limit")
        self.assertIsNone(report["files"][0]["workbook"])
        self.assertNotIn("saved as", err)
        self.assertIn("2 runs: 0 PASS, 1 FAIL, 0 NoRq, 1 no limit\n", err)
        self.assertEqual(sorted(os.listdir(self.path("ro"))), ["g168spec.ini", "run.csv"])
        rc, out, err = self.run_cli("-a", "--spec-file", "none.ini", "ro/run.csv")
        self.assertIn("No limits: %s not found\n" % self.path("none.ini"), err)
        for args, said in ((["--no-workbook", "-f", "--json", "r.json"], "--no-workbook writes no workbook"),
                           (["--no-workbook", "-o", "x.xlsx"], "--no-workbook writes no workbook"),
                           (["--spec-file="], "option '--spec-file' requires an argument")):
            rc, out, err = self.run_cli(*args, "ro/run.csv")
            self.assertEqual(rc, 2, args)
            self.assertIn(said, err)
        rc, out, err = self.run_cli("--help")
        for option in ("--spec-file=PATH", "--no-workbook"):
            self.assertIn("      " + option + " ", out)
        with open(os.path.join(os.path.dirname(CLI), "kovan-report.1")) as f:
            page = f.read()
        self.assertIn("\\fB\\-\\-spec\\-file\\fR=\\fI\\,PATH\\/\\fR", page)
        self.assertIn("\\fB\\-\\-no\\-workbook\\fR", page)

    @unittest.skipIf(sanitized_build(), "the sanitizers' allocator must come first")
    def test_out_of_memory_while_the_reports_are_made(self):
        # The charts of 200 runs are drawn on two threads, whose allocations
        # fail (a preloaded malloc); the workbook is written on the main
        # thread alone. Not a row of the table: the sanitizers' build skips it.
        self.write("big.csv", result_file(2, [record(2, "G.168(2007) 3C - run %d" % i, levels(100))
                                              for i in range(200)]))
        env = dict(os.environ, LD_PRELOAD=os.path.join(os.path.dirname(CLI), "tests", "thread-alloc-fault.so"),
                   KOVAN_WRITER_THREADS="1")
        rc, out, err = self.run_cli("-q", "-a", "--junit", "r.xml", "--json", "r.json", "--html", "r.html",
                                    "big.csv", env=env)
        self.assertEqual((rc, err), (1, "kovan-report: out of memory\nkovan-report: not written: the JUnit report "
                                        "(%s), the JSON report (%s), the HTML report (%s)\n"
                                     % (self.path("r.xml"), self.path("r.json"), self.path("r.html"))))
        self.assertEqual(self.listing(), ["big.csv", "big.xlsx"], "no report of the set")
        self.assertEqual(len(read_workbook(self.path("big.xlsx")).sheetnames), 200)
    @unittest.skipIf(STRACE_REFUSED, STRACE_REFUSED)
    def signal_while_reports_written(self):
        # Held at the fsync of the JSON report's content (the workbook's
        # file and folder come first, then the JUnit report's), the run gets
        # SIGTERM: the set is written whole, then the run ends as asked.
        self.write("run.csv", runs_file(["3C - x"]))
        for name in ("r.xml", "r.json", "r.html"):
            self.write(name, b"old")
        trace = self.path("..trace")
        tracer = subprocess.Popen(["strace", "-f", "-o", trace, "-e", "trace=fsync", "-e",
                                   "inject=fsync:delay_enter=1000000:when=5", CLI, "--junit", "r.xml", "--json",
                                   "r.json", "--html", "r.html", "run.csv"],
                                  cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  env=dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                                           ":detect_leaks=0"))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and tracer.poll() is None:
            if os.path.exists(trace):
                with open(trace) as f:
                    if len([l for l in f if "fsync(" in l]) >= 5:
                        break
            time.sleep(0.02)
        time.sleep(0.1)
        with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
            for pid in f.read().split():
                os.kill(int(pid), signal.SIGTERM)
        err = tracer.communicate(timeout=60)[1].decode("latin-1")
        os.unlink(trace)
        self.assertEqual(tracer.returncode, 128 + signal.SIGTERM, err)
        self.assertTrue(err.endswith("kovan-report: Terminated: stopped once the reports were written\n"), err)
        import xml.etree.ElementTree as ET
        self.assertEqual(len(list(ET.parse(self.path("r.xml")).iter("testcase"))), 1)
        with open(self.path("r.json")) as f:
            self.assertEqual(len(json.load(f)["files"]), 1)
        self.assertTrue(self.read("r.html").startswith(b"<!DOCTYPE html>"))

    def numbers_near_1e300(self):
        self.write("g168spec.ini", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -40\nT1 = 1e305\nL1 = -40\n")
        for name, samples, interval in (("level", [-30.0, 1e300, -30.0], "0.1"),
                                        ("interval", [-30.0, -31.0, -30.0], "1e300")):
            with self.subTest(name):
                self.write(name + ".csv", result_file(1, [record(1, "G.168(2007) 2Aa - x", samples, interval=interval)]))
                rc, out, err = self.run_cli("-a", "-s", name + ".csv")
                self.assertEqual(rc, 0, err)
                self.assertIn("Workbook saved as %s.\n" % self.path(name + ".xlsx"), err)
                summary = openpyxl.load_workbook(self.path(name + ".xlsx")).worksheets[0]
                numbers = [c.value for row in summary.iter_rows() for c in row if isinstance(c.value, float)]
                self.assertTrue([v for v in numbers if abs(v) >= 1e299], numbers)


class IsolatedTexts(html.parser.HTMLParser):
    """The texts of a page that hold a bidirectional control, each with the
    tags it stands in."""

    def __init__(self):
        super().__init__()
        self.tags, self.texts = [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)

    def handle_endtag(self, tag):
        while self.tags and self.tags.pop() != tag:
            pass

    def handle_data(self, data):
        if any("\u202a" <= c <= "\u202e" or "\u2066" <= c <= "\u2069" for c in data):
            self.texts.append((list(self.tags), data))


class Strict(EndsCase):
    """--strict says which runs made its exit status 3, with -q too."""

    def test_the_failing_runs_are_named_with_and_without_quiet(self):
        shutil.copy(os.path.join(EXAMPLES, "layout2", "suite-l2.csv"), self.path("suite-l2.csv"))
        line = "kovan-report: suite-l2.csv: 1 run FAILs: 2Ba - Convergence w o NLP\n"
        for quiet in ([], ["-q"]):
            rc, out, err = self.run_cli(*quiet, "-a", "--strict", "-f", "suite-l2.csv")
            self.assertEqual((rc, out), (3, ""), err)
            self.assertIn(line, err)
            if quiet:
                self.assertEqual(err, line)
        rc, out, err = self.run_cli("-a", "-f", "suite-l2.csv")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("FAILs", err, "without --strict verdicts are no reason")

    def test_more_than_five_are_counted(self):
        self.write("many.csv", runs_file([f"2Aa - run {i}" for i in range(8)] + ["3A - ok"]))
        self.write("g168spec.ini", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -40\nT1 = 100\nL1 = -40\n")
        os.mkdir(self.path("other"))
        shutil.copy(os.path.join(EXAMPLES, "layout2", "suite-l2.csv"), self.path("other/s.csv"))
        rc, out, err = self.run_cli("-q", "-a", "--strict", "many.csv", "other/s.csv")
        self.assertEqual(rc, 3, err)
        self.assertIn("kovan-report: many.csv: 8 runs FAIL: 2Aa - run 0, 2Aa - run 1, 2Aa - run 2, 2Aa - run 3, "
                      "2Aa - run 4, and 3 more\n", err)
        self.assertIn("kovan-report: other/s.csv: 1 run FAILs: 2Ba - Convergence w o NLP\n", err)


class Replace(EndsCase):
    """-f replaces a workbook of the same name, atomically, in single, batch
    and -d imports; without it nothing is replaced; a failed import never."""

    def test_force_replaces_and_nothing_else_does(self):
        os.mkdir(self.path("res"))
        os.mkdir(self.path("out"))
        for name in ("res/a.csv", "res/b.csv", "one.csv"):
            self.write(name, runs_file(["3C - " + name]))
        cases = [(["one.csv"], ["one.xlsx"]), (["res"], ["res/a.xlsx", "res/b.xlsx"]),
                 (["-d", "out", "res", "one.csv"], ["out/a.xlsx", "out/b.xlsx", "out/one.xlsx"])]
        for args, made in cases:
            with self.subTest(args=args):
                for name in made:
                    self.write(name, b"old " + name.encode())
                    os.chmod(self.path(name), 0o640)
                before = {n: sorted(os.listdir(self.path(os.path.dirname(n) or "."))) for n in made}
                rc, out, err = self.run_cli("-q", *args)
                self.assertEqual(rc, 0, err)
                for name in made:
                    self.assertEqual(self.read(name), b"old " + name.encode(), "replaced without -f")
                    stem = name[:-5]
                    self.assertTrue(os.path.exists(self.path(stem + " (2).xlsx")))
                    os.unlink(self.path(stem + " (2).xlsx"))
                rc, out, err = self.run_cli("-f", *args)
                self.assertEqual(rc, 0, err)
                for name in made:
                    self.assertTrue(read_workbook(self.path(name)).sheetnames[0].startswith("3C - "), name)
                    self.assertEqual(os.stat(self.path(name)).st_mode & 0o777, 0o640, "the old mode kept")
                    self.assertIn("Workbook saved as %s." % self.path(name), err)
                self.assertEqual({n: sorted(os.listdir(self.path(os.path.dirname(n) or "."))) for n in made},
                                 before, "nothing but the replaced workbooks")

    def test_a_failed_import_replaces_nothing_even_with_force(self):
        self.write("bad.csv", runs_file(["3C - good", "2Aa what?"]))
        self.write("bad.xlsx", b"old")
        rc, out, err = self.run_cli("-f", "bad.csv")
        self.assertEqual(rc, 1, err)
        self.assertEqual(self.read("bad.xlsx"), b"old")
        self.assertIn("Partial workbook saved as %s: 1 of 2 runs." % self.path("bad (2).xlsx"), err)

    def test_force_never_replaces_the_result_file_through_a_link(self):
        self.write("run.csv", runs_file(["3C - x"]))
        text = self.read("run.csv")
        os.symlink("run.csv", self.path("run.xlsx"))
        rc, out, err = self.run_cli("-f", "run.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.read("run.csv"), text)
        self.assertIn("Workbook saved as %s." % self.path("run (2).xlsx"), err)

    def test_of_two_files_of_one_name_the_first_replaces(self):
        for folder in ("x", "y", "out"):
            os.mkdir(self.path(folder))
        self.write("x/s.csv", runs_file(["3C - from x"]))
        self.write("y/s.csv", runs_file(["3C - from y"]))
        self.write("out/s.xlsx", b"old")
        rc, out, err = self.run_cli("-q", "-f", "-d", "out", "x/s.csv", "y/s.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(read_workbook(self.path("out/s.xlsx")).sheetnames, ["3C - from x", "Sheet2", "Sheet3"])
        self.assertEqual(read_workbook(self.path("out/s (2).xlsx")).sheetnames[0], "3C - from y")


class Conversion(EndsCase):
    def test_a_conversion_says_where_the_original_went(self):
        text = runs_file(["3C - x"])
        self.write("week.12.csv", utf16(text))
        self.write("week.13.csv", utf16(text))
        rc, out, err = self.run_cli("-q", "week.12.csv")
        self.assertEqual((rc, err), (0, ""))
        rc, out, err = self.run_cli("week.13.csv")
        self.assertEqual(rc, 1, err)
        self.assertIn("the backup name week.bak is taken", err)
        rc, out, err = self.run_cli("week.12.csv")
        self.assertNotIn("Converted", err, "an 8-bit file is not converted again")
        os.unlink(self.path("week.bak"))
        rc, out, err = self.run_cli("week.13.csv")
        self.assertEqual(rc, 0, err)
        self.assertEqual(err.splitlines()[1], "Converted %s from UTF-16 to 8-bit text; the original is kept as %s."
                         % (self.path("week.13.csv"), self.path("week.bak")))


class Docs(EndsCase):
    """The manual pages and the README say what the program does."""

    def test_the_manual_pages_have_every_placeholder_filled(self):
        build = os.path.dirname(CLI)
        for page in ("kovan-report.1", "ExcelKovanReport.1"):
            with open(os.path.join(build, page)) as f:
                text = f.read()
            self.assertEqual(re.findall(r"@[A-Za-z_]+@", text), [], page)
        self.assertIn(".I /usr/share/kovan\\-result\\-viewer/ExcelKovanReport.uir\n", text)

    def test_the_samples_a_sheet_shows_are_the_readme_s(self):
        with open(os.path.join(EXAMPLES, "..", "README.md")) as f:
            readme = f.read()
        shown = dict(re.findall(r"^\| (1|2, 3) \| the first (\d+)", readme, re.M))
        self.assertEqual(set(shown), {"1", "2, 3"})
        for layout, count in ((1, shown["1"]), (2, shown["2, 3"]), (3, shown["2, 3"])):
            with self.subTest(layout=layout):
                name = f"l{layout}.csv"
                self.write(name, result_file(layout, [record(layout, "G.168(2007) 3C - x", levels(699))]))
                rc, out, err = self.run_cli(name)
                self.assertEqual(rc, 0, err)
                ws = read_workbook(self.path(name[:-4] + ".xlsx")).worksheets[0]
                self.assertEqual(ws.max_row - 1, int(count))
                self.assertIsNotNone(ws.cell(row=int(count) + 1, column=2).value)


class Version(EndsCase):
    def test_v_is_version_in_both_programs(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        answers = {}
        for program in ("kovan-report", "ExcelKovanReport"):
            for option in ("-v", "--version"):
                done = subprocess.run([os.path.join(os.path.dirname(CLI), program), option], cwd=self.dir,
                                      env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual((done.returncode, done.stderr), (0, ""), (program, option))
                answers[program, option] = done.stdout
            self.assertEqual(answers[program, "-v"], answers[program, "--version"], program)
        first = {program: answers[program, "-v"].splitlines()[0] for program in ("kovan-report", "ExcelKovanReport")}
        self.assertEqual(first["kovan-report"].replace("kovan-report", "ExcelKovanReport"), first["ExcelKovanReport"])


if __name__ == "__main__":
    unittest.main()
