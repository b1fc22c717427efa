"""kovan-report as a shell, batch and CI tool: its options and their errors,
the checks on --output before an import, several files and folders with
--jobs and --output-dir, the streams it writes and survives losing, the
progress line on a terminal, and the manual page."""

import ctypes
import fcntl
import gzip
import json
import os
import pty
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time

from kovan_e2e import BUILD, CLI, ImportCase, record, result_file

HERE = os.path.dirname(os.path.abspath(__file__))
TRY = "Try 'kovan-report --help'.\n"
PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH = 24, 1, 2  # linux/prctl.h, linux/capability.h
OPTIONS = [("-a", "--apply-spec"), ("-s", "--summary"), ("-o", "--output"), ("-d", "--output-dir"),
           ("-f", "--force"), ("-j", "--jobs"), ("-q", "--quiet"), ("-h", "--help"), ("-V", "--version")]
LONG_ONLY_OPTIONS = ["--junit", "--json", "--strict"]


def project_version():
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)


def without_read_override():
    """Root reads any file whatever its mode: run in a child of root, this
    drops the capabilities that allow it, for the program it then starts."""
    libc = ctypes.CDLL(None, use_errno=True)
    for capability in (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH):
        if libc.prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def run_file(name, samples=5):
    """A small layout-1 result file whose one sheet is named after name."""
    return result_file(1, [record(1, "G.168(2007) 3C - " + name, [-6.0 - 0.1 * i for i in range(samples)])])


class CliCase(ImportCase):
    def run_raw(self, args, argv0=CLI, **kw):
        """Runs the CLI with args; returns (code, stdout, stderr) as text."""
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        done = subprocess.run([argv0, *args], executable=CLI, cwd=self.dir, timeout=120, **kw)
        decode = lambda b: b.decode("latin-1") if isinstance(b, bytes) else b
        return done.returncode, decode(done.stdout), decode(done.stderr)

    def first_sheet(self, name):
        """The name of the first sheet of a workbook: a one-record file fills
        that one of the new workbook's three."""
        return self.workbook(name).sheetnames[0]

    def listing(self, sub="."):
        return sorted(os.listdir(self.path(sub)))


class Options(CliCase):
    def test_help_and_version_go_to_standard_output(self):
        for args in (["--help"], ["-h"], ["-a", "--help", "x.csv"]):
            rc, out, err = self.run_raw(args)
            self.assertEqual((rc, err), (0, ""), args)
            self.assertTrue(out.startswith("Usage: kovan-report [OPTION]... FILE|DIR...\n"), args)
            for short, long in OPTIONS:
                self.assertRegex(out, r"\n  %s, %s\b" % (short, long))
            self.assertIn("Exit status:", out)
        for args in (["--version"], ["-V"], ["-v"]):
            rc, out, err = self.run_raw(args)
            self.assertEqual((rc, err), (0, ""), args)
            self.check_version(out)
        self.assertEqual(self.listing(), [])

    def test_usage_errors_name_the_problem_and_exit_2(self):
        os.mkdir(self.path("folder"))
        cases = [
            (["--output"], "option '--output' requires an argument"),
            (["x.csv", "-o"], "option requires an argument -- 'o'"),
            (["--output=", "x.csv"], "option '--output' requires an argument"),
            (["-d", "", "x.csv"], "option '--output-dir' requires an argument"),
            (["--bogus", "x.csv"], "unrecognized option '--bogus'"),
            (["-x", "x.csv"], "invalid option -- 'x'"),
            (["--apply-spec=yes", "x.csv"], "option '--apply-spec' doesn't allow an argument"),
            (["--out", "o.xlsx", "x.csv"], "option '--out' is ambiguous; possibilities: '--output' '--output-dir'"),
            ([], "missing result file"),
            (["-a", "-q"], "missing result file"),
            (["-j", "0", "x.csv"], "invalid number of jobs: '0'"),
            (["--jobs=two", "x.csv"], "invalid number of jobs: 'two'"),
            (["-j", "-3", "x.csv"], "invalid number of jobs: '-3'"),
            (["-o", "o.xlsx", "a.csv", "b.csv"], "--output takes a single result file"),
            (["-o", "o.xlsx", "-d", "folder", "a.csv"], "--output and --output-dir cannot be used together"),
            (["-o", "o.xlsx", "folder"], "--output takes a single result file, not a folder"),
        ]
        for args, problem in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_raw(args)
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, "kovan-report: %s\n%s" % (problem, TRY))
        self.assertEqual(self.listing(), ["folder"])

    def test_messages_say_kovan_report_whatever_the_program_is_called(self):
        rc, _, err = self.run_raw(["--bogus"], argv0="/opt/other/name")
        self.assertEqual((rc, err), (2, "kovan-report: unrecognized option '--bogus'\n" + TRY))
        self.check_version(self.run_raw(["-V"], argv0="x")[1])

    def check_version(self, text):
        """The GNU form: program, package and version on the first line (the
        line help2man reads), then the copyright holder and the licence."""
        lines = text.splitlines()
        self.assertEqual(lines[0], "kovan-report (Kovan G.168 Result Viewer) %s" % project_version())
        self.assertRegex(lines[1], r"^Copyright \(C\) \d{4} \S")
        self.assertRegex(lines[2], r"^License: \S")
        self.assertTrue(text.endswith("\n"))

    def test_the_forms_of_each_option(self):
        """Short and long forms, attached arguments, options after operands
        and "--" before a file whose name begins with a dash."""
        self.write("r.csv", run_file("r"))
        self.write("-r.csv", run_file("dash"))
        cases = [
            (["r.csv"], "r.xlsx", False),
            (["-a", "r.csv"], "r (2).xlsx", True),
            (["--apply-spec", "r.csv"], "r (3).xlsx", True),
            (["-o", "o1.xlsx", "r.csv"], "o1.xlsx", False),
            (["--output", "o2.xlsx", "r.csv"], "o2.xlsx", False),
            (["--output=o3.xlsx", "r.csv"], "o3.xlsx", False),
            (["-oo4.xlsx", "r.csv"], "o4.xlsx", False),
            (["r.csv", "-ao", "o5.xlsx"], "o5.xlsx", True),
            (["--apply", "r.csv", "--output", "o6.xlsx"], "o6.xlsx", True),
            (["-q", "--", "-r.csv"], "-r.xlsx", False),
        ]
        for args, workbook, applied in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_raw(args)
                self.assertEqual((rc, out), (0, ""), err)
                ws = self.workbook(workbook).worksheets[0]
                self.assertEqual(ws["E1"].value, "Status" if applied else None)
        self.assertEqual(self.first_sheet("-r.xlsx"), "3C - dash")
        os.mkdir(self.path("out"))
        for args in (["-d", "out", "r.csv"], ["--output-dir", "out", "r.csv"], ["--output-dir=out", "r.csv"],
                     ["-dout", "-j1", "r.csv"], ["--jobs", "1", "-d", "out", "r.csv"]):
            self.assertEqual(self.run_raw(args)[0], 0, args)
        self.assertEqual(self.listing("out"), ["r (2).xlsx", "r (3).xlsx", "r (4).xlsx", "r (5).xlsx", "r.xlsx"])


class OutputChecks(CliCase):
    """--output is checked before the import starts: it must not be the
    result file itself, by any path, nor an existing file that is not a
    regular file, and its folder must exist."""

    def fresh_fixture(self):
        """A new scratch folder with the result file, links to it, a FIFO,
        a socket and folders; each case gets its own, so that one that goes
        wrong cannot spoil the next."""
        self.dir = tempfile.mkdtemp(prefix="kovan-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.text = run_file("in")
        self.write("in.csv", self.text)
        os.mkdir(self.path("sub"))
        os.mkdir(self.path("folder"))
        os.link(self.path("in.csv"), self.path("hard.csv"))
        os.symlink("in.csv", self.path("link.xlsx"))
        os.mkfifo(self.path("fifo.xlsx"))
        os.symlink("fifo.xlsx", self.path("fifo-link.xlsx"))
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(self.path("sock.xlsx"))
        return self.snapshot()

    def snapshot(self):
        """Every entry of the scratch folder with its type, inode and size."""
        entries = {}
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                st = os.lstat(os.path.join(root, name))
                entries[os.path.relpath(os.path.join(root, name), self.dir)] = (st.st_mode, st.st_ino, st.st_size)
        return entries

    def test_refused_before_the_import_and_nothing_touched(self):
        itself = "is the result file; refusing to write the workbook over it"
        special = "not a regular file; refusing to write the workbook over it"
        cases = [
            (["--output", "in.csv", "in.csv"], "in.csv", itself),
            (["--output", "./in.csv", "in.csv"], "./in.csv", itself),
            (["--output", "../{base}/in.csv", "in.csv"], "../{base}/in.csv", itself),
            (["--output", "sub/../in.csv", "./in.csv"], "sub/../in.csv", itself),
            (["--output", "{dir}/in.csv", "in.csv"], "{dir}/in.csv", itself),
            (["--output", "hard.csv", "in.csv"], "hard.csv", itself),
            (["--output", "in.csv", "hard.csv"], "in.csv", itself),
            (["--output", "link.xlsx", "in.csv"], "link.xlsx", itself),
            (["-o", "in.csv", "in.csv"], "in.csv", itself),
            (["--apply-spec", "--output", "fifo.xlsx", "in.csv"], "fifo.xlsx", special),
            (["--output", "fifo-link.xlsx", "in.csv"], "fifo-link.xlsx", special),
            (["--output", "sock.xlsx", "in.csv"], "sock.xlsx", special),
            (["-o", "folder", "in.csv"], "folder", "Is a directory"),
            (["-o", "new/", "in.csv"], "new/", "Is a directory"),
            (["-o", "missing/out.xlsx", "in.csv"], "missing/out.xlsx", "No such file or directory"),
            (["-o", "in.csv/out.xlsx", "in.csv"], "in.csv/out.xlsx", "Not a directory"),
            (["-d", "missing", "in.csv"], "missing", "No such file or directory"),
            (["-d", "in.csv", "in.csv"], "in.csv", "Not a directory"),
        ]
        for args, name, reason in cases:
            with self.subTest(args=args):
                before = self.fresh_fixture()
                fill = lambda text: text.format(dir=self.dir, base=os.path.basename(self.dir))
                rc, out, err = self.run_raw([fill(a) for a in args])
                self.assertEqual(self.snapshot(), before)
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(err, "kovan-report: %s: %s\n" % (fill(name), reason))
                with open(self.path("in.csv"), encoding="latin-1") as f:
                    self.assertEqual(f.read(), self.text)

    def test_a_regular_output_and_a_new_one_are_written(self):
        self.fresh_fixture()
        self.write("old.xlsx", "replace me")
        for output in ("old.xlsx", "sub/new.xlsx"):
            rc, out, err = self.run_raw(["-o", output, "in.csv"])
            self.assertEqual((rc, out), (0, ""), err)
            self.assertEqual(self.first_sheet(output), "3C - in")


class Batch(CliCase):
    """Several files and folders, one process per file."""

    def status_lines(self, err):
        return err.splitlines()[:-1], err.splitlines()[-1]

    def test_several_files_with_bad_ones_among_them(self):
        self.write("a.csv", run_file("a"))
        self.write("b.log", run_file("b"))
        self.write("tiny.csv", "x" * 70)
        self.write("other.csv", "Date,Something else\n" + "x" * 80 + "\n")
        for jobs in ([], ["-j", "1"], ["-j", "3"], ["--jobs=8"]):
            with self.subTest(jobs=jobs):
                for name in [n for n in os.listdir(self.dir) if n.endswith(".xlsx")]:
                    os.unlink(self.path(name))
                rc, out, err = self.run_raw(jobs + ["a.csv", "tiny.csv", "missing.csv", "b.log", "other.csv"])
                self.assertEqual((rc, out), (1, ""))
                lines, summary = self.status_lines(err)
                self.assertEqual(summary, "5 files: 2 imported, 3 failed")
                for name in ("a.csv", "b.log"):
                    stem = name[:-4]
                    self.assertEqual([l for l in lines if l.startswith(name + ": ")],
                                     [name + ": Validating result file.", name + ": File valid, processing data.",
                                      "%s: Workbook saved as %s." % (name, self.path(stem + ".xlsx")),
                                      name + ": 1 run: 0 PASS, 0 FAIL, 0 NoRq, 1 no limit",
                                      name + ": Result file processing complete."])
                    self.assertEqual(self.first_sheet(stem + ".xlsx"), "3C - " + stem)
                for name in ("tiny.csv", "missing.csv"):
                    self.assertIn("%s: ERROR! %s is not a valid test file" % (name, self.path(name)), lines)
                self.assertIn("other.csv: ERROR! No applicable data found in file: " + self.path("other.csv"), lines)
                self.assertEqual(len(lines), 2 * 5 + 3 * 2)
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.endswith(".xlsx")),
                                 ["a.xlsx", "b.xlsx"])

    def test_a_folder_stands_for_its_result_files_in_name_order(self):
        os.makedirs(self.path("res/inner"))
        os.mkdir(self.path("res/dir.csv"))
        for name in ("b.csv", "a.LOG", "A.csv", "c.Csv"):
            self.write("res/" + name, run_file(name.replace(".", "_")))
        self.write("res/notes.txt", run_file("notes"))
        self.write("res/.hidden.csv", run_file("hidden"))
        self.write("res/inner/deep.csv", run_file("deep"))
        os.symlink("b.csv", self.path("res/link.csv"))
        rc, out, err = self.run_raw(["-j", "1", "res"])
        self.assertEqual((rc, out), (0, ""), err)
        order = ["res/A.csv", "res/a.LOG", "res/b.csv", "res/c.Csv", "res/link.csv"]
        validating = [l.split(": ")[0] for l in err.splitlines() if l.endswith(": Validating result file.")]
        self.assertEqual(validating, order)
        self.assertEqual(err.splitlines()[-1], "5 files: 5 imported, 0 failed")
        self.assertEqual(self.first_sheet("res/A.xlsx"), "3C - A_csv")
        self.assertEqual(self.first_sheet("res/a.xlsx"), "3C - a_LOG")
        self.assertEqual(self.first_sheet("res/link.xlsx"), "3C - b_csv")
        self.assertEqual(self.listing("res/inner"), ["deep.csv"])
        self.assertNotIn("notes.xlsx", self.listing("res"))
        # The folder and a file together; a trailing slash adds none.
        rc, _, err = self.run_raw(["-q", "res/", "res/b.csv"])
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.first_sheet("res/b (3).xlsx"), "3C - b_csv")

    def test_workbooks_named_from_the_same_stem_never_race(self):
        """run.csv, run.log and "run (2).csv" all want run.xlsx or run (2).xlsx;
        whatever the jobs, they take the names in order and none fails."""
        os.mkdir(self.path("res"))
        for name in ("run.csv", "run.log", "run (2).csv", "other.csv"):
            self.write("res/" + name, run_file(name))
        rc, _, err = self.run_raw(["-j", "4", "res"])
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.first_sheet("res/run (2).xlsx"), "3C - run (2).csv")
        self.assertEqual(self.first_sheet("res/run.xlsx"), "3C - run.csv")
        self.assertEqual(self.first_sheet("res/run (3).xlsx"), "3C - run.log")

    def test_output_dir_takes_every_workbook_under_the_same_naming(self):
        for folder in ("x", "y", "out"):
            os.mkdir(self.path(folder))
        self.write("x/r.csv", run_file("x"))
        self.write("y/r.csv", run_file("y"))
        self.write("y/s.log", run_file("s"))
        self.write("out/s.xlsx", "the user's own file")
        rc, out, err = self.run_raw(["-a", "-j", "3", "-d", "out", "x/r.csv", "y"])
        self.assertEqual((rc, out), (0, ""), err)
        self.assertEqual(self.listing("out"), ["r (2).xlsx", "r.xlsx", "s (2).xlsx", "s.xlsx"])
        self.assertEqual(self.first_sheet("out/r.xlsx"), "3C - x")
        self.assertEqual(self.first_sheet("out/r (2).xlsx"), "3C - y")
        self.assertEqual(self.workbook("out/s (2).xlsx").worksheets[0]["E1"].value, "Status")
        with open(self.path("out/s.xlsx")) as f:
            self.assertEqual(f.read(), "the user's own file")
        self.assertEqual(self.listing("x") + self.listing("y"), ["r.csv", "r.csv", "s.log"])
        self.assertIn("y/s.log: Workbook saved as %s." % self.path("out/s (2).xlsx"), err.splitlines())
        # A single file goes there too, without a prefix.
        rc, _, err = self.run_raw(["-d", self.path("out"), "x/r.csv"])
        self.assertIn("Workbook saved as %s.\n" % self.path("out/r (3).xlsx"), err)
        self.assertFalse(err.startswith("x/r.csv"))

    def test_exit_status_is_the_worst_of_the_files(self):
        self.write("good.csv", run_file("good"))
        self.write("bad.csv", "x" * 70)
        os.mkdir(self.path("empty"))
        long_name = "n" * 5000 + ".csv"
        cases = [
            (["good.csv", "good.csv"], 0, "2 files: 2 imported, 0 failed"),
            (["good.csv", "bad.csv"], 1, "2 files: 1 imported, 1 failed"),
            (["good.csv", long_name, "bad.csv"], 2, "3 files: 1 imported, 2 failed"),
            (["empty", "good.csv"], 1, "1 file: 1 imported, 0 failed"),
            (["empty"], 1, "0 files: 0 imported, 0 failed"),
        ]
        for args, expected, summary in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_raw(args)
                self.assertEqual((rc, out), (expected, ""), err)
                self.assertEqual(err.splitlines()[-1], summary)
        self.assertIn("kovan-report: %s: File name too long\n" % long_name, self.run_raw(["good.csv", long_name])[2])
        self.assertIn("kovan-report: empty: no *.csv or *.log files in it\n", self.run_raw(["empty"])[2])


    def test_an_unreadable_file_is_named_with_the_system_reason(self):
        self.write("good.csv", run_file("good"))
        self.write("locked.csv", run_file("locked"))
        os.chmod(self.path("locked.csv"), 0)
        unprivileged = without_read_override if os.geteuid() == 0 else None
        rc, out, err = self.run_raw(["locked.csv"], preexec_fn=unprivileged)
        self.assertEqual((rc, out, err), (1, "", "kovan-report: locked.csv: Permission denied\n"))
        rc, out, err = self.run_raw(["-j", "1", "locked.csv", "good.csv"], preexec_fn=unprivileged)
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err.splitlines()[0], "kovan-report: locked.csv: Permission denied")
        self.assertEqual(err.splitlines()[-1], "2 files: 1 imported, 1 failed")
        self.assertEqual(self.first_sheet("good.xlsx"), "3C - good")


class Streams(CliCase):
    """Status lines on standard error, nothing on standard output, and a
    closed or broken stream never stops an import or its save."""

    def setUp(self):
        super().setUp()
        self.write("r.csv", run_file("r", samples=200))
        self.write("s.csv", run_file("s"))

    def test_status_lines_on_standard_error_only(self):
        rc, out, err = self.run_raw(["-a", "r.csv"])
        self.assertEqual((rc, out), (0, ""))
        # Without g168spec.ini beside it the run has no limit, and one line says why.
        self.assertEqual(err, "Validating result file.\nFile valid, processing data.\n"
                              "Workbook saved as %s.\n1 run: 0 PASS, 0 FAIL, 0 NoRq, 1 no limit\n"
                              "No limits: g168spec.ini not found in %s\n"
                              "Result file processing complete.\n" % (self.path("r.xlsx"), self.dir))
        rc, out, err = self.run_raw(["other.csv"])
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, "Validating result file.\nERROR! %s is not a valid test file\n"
                         % self.path("other.csv"))

    def test_quiet_leaves_only_errors(self):
        self.write("bad.csv", "Date,Something else\n" + "x" * 80 + "\n")
        cases = [
            (["-q", "r.csv"], 0, ""),
            (["--quiet", "-j", "2", "r.csv", "s.csv"], 0, ""),
            (["-q", "bad.csv"], 1, "ERROR! No applicable data found in file: %s\n" % self.path("bad.csv")),
            (["-qj1", "r.csv", "bad.csv"], 1,
             "bad.csv: ERROR! No applicable data found in file: %s\n" % self.path("bad.csv")),
        ]
        for args, expected, errors in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_raw(args), (expected, "", errors))
        self.assertEqual(self.first_sheet("r (2).xlsx"), "3C - r")

    def broken_pipe(self):
        """The write end of a pipe whose reader has gone, as with `| head -c0`
        once head has exited."""
        read, write = os.pipe()
        os.close(read)
        self.addCleanup(os.close, write)
        return write

    def test_a_report_to_a_closed_standard_output_is_refused_first(self):
        for report in ("--json", "--junit"):
            with self.subTest(report=report):
                done = subprocess.run([CLI, report, "-", "r.csv"], cwd=self.dir, timeout=60, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1))
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.decode(), "kovan-report: %s -: standard output is closed\n" % report)
                self.assertEqual(sorted(os.listdir(self.dir)), ["r.csv", "s.csv"])

    def test_a_broken_or_closed_stream_never_stops_the_save(self):
        closed = lambda *fds: (lambda: [os.close(fd) for fd in fds])
        cases = [
            ("stdout to a broken pipe", dict(stdout=self.broken_pipe()), ["r.csv"]),
            ("stderr to a broken pipe", dict(stderr=self.broken_pipe()), ["r.csv"]),
            ("both to a broken pipe", dict(stdout=self.broken_pipe(), stderr=self.broken_pipe()), ["-a", "r.csv"]),
            ("a batch, stderr broken", dict(stderr=self.broken_pipe()), ["-j", "2", "r.csv", "s.csv"]),
            ("stderr closed", dict(preexec_fn=closed(2)), ["r.csv"]),
            ("all three closed", dict(preexec_fn=closed(0, 1, 2)), ["-a", "r.csv"]),
        ]
        for label, streams, args in cases:
            with self.subTest(label):
                before = set(os.listdir(self.dir))
                done = subprocess.run([CLI, *args], cwd=self.dir, timeout=120, **streams)
                self.assertEqual(done.returncode, 0)
                made = sorted(set(os.listdir(self.dir)) - before)
                self.assertEqual([name[0] for name in made], [a[0] for a in args if a.endswith(".csv")])
                for name in made:
                    ws = self.workbook(name).worksheets[0]
                    last = 201 if name[0] == "r" else 6
                    self.assertEqual(ws.title, "3C - " + name[0])
                    self.assertEqual((ws["B%d" % last].value is None, ws["B%d" % (last + 1)].value), (False, None))


class Signals(CliCase):
    """A batch owns its children: stopped by a signal, it stops them, and
    killed, it takes them with it. No workbook and no report appear after."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("res"))
        for name in "abcd":
            self.write("res/%s.csv" % name, result_file(1, [record(1, "G.168(2007) 3C - run %d" % i,
                                                                   [-6.0 - 0.1 * j for j in range(693)])
                                                            for i in range(300)]))

    def children_of(self, pid):
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if entry.isdigit() and int(fields[1]) == pid and fields[0] != "Z":
                    found.append(int(entry))
            except (OSError, IndexError):
                pass
        return found

    @staticmethod
    def running(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def made(self):
        return [n for n in os.listdir(self.path("res")) + os.listdir(self.dir) if not n.endswith(".csv") and n != "res"]

    def test_a_signal_to_the_parent_ends_every_import(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                parent = subprocess.Popen([CLI, "-j", "2", "--json", "r.json", "res"], cwd=self.dir,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                children = []
                try:
                    deadline = time.monotonic() + 30
                    while len(children) < 2 and parent.poll() is None and time.monotonic() < deadline:
                        children = self.children_of(parent.pid)
                        time.sleep(0.002)
                    self.assertEqual(len(children), 2, "the batch did not start two imports")
                    self.assertEqual(self.made(), [])
                    parent.send_signal(sig)
                    err = parent.communicate(timeout=60)[1].decode("latin-1")
                    deadline = time.monotonic() + 30
                    while any(map(self.running, children)) and time.monotonic() < deadline:
                        time.sleep(0.01)
                    self.assertEqual([pid for pid in children if self.running(pid)], [])
                finally:
                    for pid in children:
                        if self.running(pid):
                            os.kill(pid, signal.SIGKILL)
                    if parent.poll() is None:
                        parent.kill()
                        parent.wait(timeout=30)
                if sig == signal.SIGKILL:
                    self.assertEqual(parent.returncode, -sig)
                else:
                    self.assertEqual(parent.returncode, 128 + sig, err)
                    self.assertNotIn("files:", err)
                time.sleep(0.5)
                self.assertEqual(self.made(), [])


class Descriptors(CliCase):
    def test_many_jobs_under_a_low_descriptor_limit_import_every_file(self):
        os.mkdir(self.path("res"))
        for i in range(200):
            self.write("res/r%03d.csv" % i, run_file("r%03d" % i))
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))
        rc, out, err = self.run_raw(["-a", "-q", "-j", "99999", "--json", "r.json", "res"], preexec_fn=limit)
        self.assertEqual((rc, out), (0, ""), err[-2000:])
        with open(self.path("r.json")) as f:
            files = json.load(f)["files"]
        self.assertEqual(len(files), 200)
        self.assertEqual([f["file"] for f in files if not f["imported"]], [])
        for i in (0, 99, 199):
            self.assertEqual(self.first_sheet("res/r%03d.xlsx" % i), "3C - r%03d" % i)
        self.assertEqual(len([n for n in os.listdir(self.path("res")) if n.endswith(".xlsx")]), 200)


class Progress(CliCase):
    """On a terminal an import shows "NAME: run N of M" on one line that is
    rewritten and cleared; off a terminal it shows none."""

    def run_on_terminal(self, args, columns=0, **kw):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        proc = subprocess.Popen([CLI, *args], cwd=self.dir, stdout=subprocess.PIPE, stderr=slave, **kw)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        out = proc.stdout.read()
        proc.stdout.close()
        self.assertEqual(proc.wait(timeout=120), 0)
        self.assertEqual(out, b"")
        return shown.decode("latin-1").replace("\r\n", "\n")

    def records(self, name, count):
        self.write(name, result_file(1, [record(1, "G.168(2007) 3C - t%d" % i, [-6.0, -7.0]) for i in range(count)]))

    def test_one_line_rewritten_and_cleared(self):
        self.records("r.csv", 3)
        shown = self.run_on_terminal(["r.csv"])
        width = len("r.csv: saving sheet 3 of 3")
        self.assertEqual(shown, "Validating result file.\nFile valid, processing data.\n"
                                "\rr.csv: run 1 of 3\rr.csv: run 2 of 3\rr.csv: run 3 of 3"
                                "\rr.csv: saving sheet 1 of 3\rr.csv: saving sheet 2 of 3\rr.csv: saving sheet 3 of 3"
                                "\r%s\rWorkbook saved as %s.\n3 runs: 0 PASS, 0 FAIL, 0 NoRq, 3 no limit\n"
                                "Result file processing complete.\n"
                         % (" " * width, self.path("r.xlsx")))

    def test_one_import_at_a_time_shows_its_name_in_a_batch(self):
        self.records("a.csv", 2)
        self.records("b.csv", 12)
        shown = self.run_on_terminal(["-j", "1", "a.csv", "b.csv"])
        self.assertIn("\ra.csv: run 2 of 2\r", shown)
        self.assertIn("\rb.csv: run 9 of 12\rb.csv: run 10 of 12", shown)
        for line in shown.split("\n"):
            visible = line.split("\r")[-1]
            self.assertTrue(visible == "" or visible.startswith(("a.csv: ", "b.csv: ", "2 files:")), line)
        # Side by side, two progress lines would fight over one: none is shown.
        self.assertNotIn(" run 1 of ", self.run_on_terminal(["-j", "2", "a.csv", "b.csv"]))
        # By default as many run at once as the process has processors.
        one_cpu = lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        self.assertIn("\rb.csv: run 12 of 12\r", self.run_on_terminal(["a.csv", "b.csv"], preexec_fn=one_cpu))
        self.assertEqual(self.run_on_terminal(["-q", "b.csv"]), "")

    def test_a_name_too_wide_for_the_terminal_loses_its_folder(self):
        folder = "f" * 60
        os.mkdir(self.path(folder))
        self.records(folder + "/r.csv", 2)
        shown = self.run_on_terminal([folder + "/r.csv"], columns=40)
        self.assertIn("\rr.csv: run 2 of 2\r", shown)
        self.assertNotIn(folder + "/r.csv: run", shown)

    def test_none_off_a_terminal(self):
        self.records("r.csv", 3)
        rc, out, err = self.run_raw(["r.csv"])
        self.assertEqual((rc, out), (0, ""))
        self.assertNotIn("run 1 of", err)
        self.assertNotIn("\r", err)


class ManPage(CliCase):
    """The manual pages, as man shows them and as `cmake --install` puts
    them: kovan-report's made from --help and --version at build time, the
    window's written by hand."""

    def man(self, page):
        env = dict(os.environ, LC_ALL="C", MANWIDTH="100", MANPAGER="cat", PAGER="cat")
        shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env,
                               timeout=60)
        self.assertEqual((shown.returncode, shown.stderr), (0, ""), page)
        return shown.stdout

    def test_man_shows_every_option(self):
        text = self.man(os.path.join(BUILD, "kovan-report.1"))
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES",
                        "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"):
            self.assertRegex(text, r"(?m)^%s$" % re.escape(heading))
        self.assertIn("kovan-report - convert Kovan G.168 result files into .xlsx workbooks", text)
        self.assertIn("kovan-report [OPTION]... FILE|DIR...", text)
        for short, long in OPTIONS:
            self.assertRegex(text, r"(?m)^ +%s, %s\b" % (short, long))
        for long in LONG_ONLY_OPTIONS:
            self.assertRegex(text, r"(?m)^ +%s\b" % long)
        self.assertIn("$ kovan-report -a -d reports results/", text)
        # groff spreads a justified line's blanks from either end in turn.
        self.assertRegex(text, r"(?m)^ +3 +with +--strict: +every +file +imported")
        self.assertRegex(text, r"(?m)^ +g168spec.ini$")
        self.assertRegex(text, r"Report +bugs +to +<[^@>\s]+@[^@>\s]+\.[a-z]+>")
        self.assertIn("ExcelKovanReport(1)", text)
        self.assertRegex(text, r"Kovan G.168 Result Viewer %s +\w+ \d{4} +KOVAN-REPORT\(1\)" % re.escape(project_version()))

    def test_the_window_has_its_own_page(self):
        text = self.man(os.path.join(BUILD, "ExcelKovanReport.1"))
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "REPORTING BUGS",
                        "COPYRIGHT", "SEE ALSO"):
            self.assertRegex(text, r"(?m)^%s$" % re.escape(heading))
        for part in ("ExcelKovanReport [OPTION]... [--] [FILE]...", "--help", "--version", "dropped on",
                     "~/.config/Kovan/kovan-result-viewer.conf", "g168spec.ini", "kovan-report(1)"):
            self.assertIn(part, text)
        self.assertRegex(text, r"Kovan G.168 Result Viewer %s +\w+ \d{4} +EXCELKOVANREPORT\(1\)" % re.escape(project_version()))

    def test_installed_into_share_man_man1_compressed(self):
        prefix = tempfile.mkdtemp(prefix="kovan-install-")
        self.addCleanup(shutil.rmtree, prefix, True)
        done = subprocess.run([os.environ.get("KOVAN_CMAKE", "cmake"), "--install", BUILD, "--prefix", prefix], capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        for page in ("kovan-report.1", "ExcelKovanReport.1"):
            with gzip.open(os.path.join(prefix, "share", "man", "man1", page + ".gz"), "rt") as installed, \
                    open(os.path.join(BUILD, page)) as built:
                self.assertEqual(installed.read(), built.read(), page)
        self.assertTrue(os.access(os.path.join(prefix, "bin", "kovan-report"), os.X_OK))
