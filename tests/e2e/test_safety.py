"""End-to-end imports through kovan-report with hostile texts, names and
paths: every workbook that is written opens in a strict XML parser and in
openpyxl, and nothing of the user's is lost, damaged or left behind."""

import ctypes
import os
import random
import re
import resource
import signal
import stat
import subprocess
import time
import unittest
import zipfile
import xml.etree.ElementTree as ET

from kovan_e2e import BUILD, CLI, ImportCase, chart_of_sheet, chart_summary, read_workbook, record, result_file

NAME_TAKEN = "Cannot rename a sheet to the same name as another sheet of the workbook (letter case aside)."
NAME_CONTROL = "A sheet name must not contain control characters."


def levels(n):
    return [round(-6.0 - 0.1 * i, 3) for i in range(n)]


def file_bytes(layout, records):
    """A result file whose records are bytes, written as they are."""
    head = result_file(layout, []).encode("latin-1").rstrip(b"\n")
    return head + b"\n" + b"\n".join(records) + b"\n"


def written_text(raw):
    """What a text of the record becomes in the workbook: UTF-8 when it is
    UTF-8 that XML can carry, otherwise read as Latin-1."""
    try:
        text = raw.decode("utf-8")
        if "\ufffe" not in text and "\uffff" not in text:
            return text
    except UnicodeDecodeError:
        pass
    return raw.decode("latin-1")


def decoded_title(title):
    """A sheet's name as Excel and LibreOffice read it: with the format's
    _xHHHH_ escape decoded, which openpyxl leaves as it is in sheet names
    (and decodes in cell texts)."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), title)


class SafetyCase(ImportCase):
    def run_cli(self, *args, timeout=120, preexec_fn=None):
        done = subprocess.run([CLI, *args], cwd=self.dir, capture_output=True, timeout=timeout,
                              preexec_fn=preexec_fn)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")

    def write_bytes(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def open_strictly(self, name):
        """Every XML part of the workbook through expat, then openpyxl."""
        path = self.path(name)
        with zipfile.ZipFile(path) as z:
            for part in z.namelist():
                if part.endswith((".xml", ".rels")):
                    try:
                        ET.fromstring(z.read(part))
                    except ET.ParseError as e:
                        self.fail(f"{name}: {part} is not well-formed XML: {e}")
        return read_workbook(path)


class Texts(SafetyCase):
    def test_control_characters_never_reach_the_xml_raw(self):
        records = [record(1, "G.168\x01(2007) 2Aa - one", levels(5), span="a\x02b\tc"),
                   record(1, "=G.168(2007) 2Ab - formula", levels(5), destination="=1+1"),
                   record(1, "G.168(2007) 3C\x07bell", levels(5)),
                   record(1, "G.168(2007) 3C - never", levels(5))]
        self.write("ctl.csv", result_file(1, records))
        rc, out, err = self.run_cli("ctl.csv")
        self.assertEqual(rc, 1, out + err)
        self.assertIn(NAME_CONTROL, err)
        self.assertIn("Partial workbook saved as " + self.path("ctl.xlsx") + ": 2 of 4 runs.", err)
        wb = self.open_strictly("ctl.xlsx")
        self.assertEqual(wb.sheetnames[:2], [" 2Aa - one", " 2Ab - formula"])
        self.assertEqual(len(wb.worksheets), 3)
        one, formula = wb.worksheets[:2]
        # libxlsxwriter's own escape of a control character in a cell text.
        self.assertEqual(one["G4"].value, "G.168_x0001_(2007) 2Aa - one")
        self.assertEqual(one["G5"].value, "a_x0002_b\tc")
        self.assertEqual(formula["G4"].value, "=G.168(2007) 2Ab - formula")
        self.assertEqual(formula["G7"].value, "=1+1")
        self.assertEqual(formula["G7"].data_type, "s")
        titles = [chart_summary(chart_of_sheet(self.path("ctl.xlsx"), n)[0])["title"] for n in (1, 2)]
        self.assertEqual(titles, ["G.168(2007) 2Aa - one", "=G.168(2007) 2Ab - formula"])

    def test_names_the_file_holds_alike_are_one_name(self):
        cases = [(b"G.168(2007) Caf\xe9", b"G.168(2007) Caf\xc3\xa9", "Caf\u00e9"),
                 (b"G.168(2007) \xc3\x89t\xc3\xa9", b"G.168(2007) \xc3\xa9t\xc3\xa9", "\u00c9t\u00e9")]
        for number, (first, second, title) in enumerate(cases):
            with self.subTest(title=title):
                name = f"same{number}.csv"
                lines = [record(1, "NAME", levels(5)).encode("latin-1").replace(b"NAME", n) for n in (first, second)]
                self.write_bytes(name, file_bytes(1, lines))
                rc, out, err = self.run_cli(name)
                self.assertEqual(rc, 1, out + err)
                self.assertIn(NAME_TAKEN, err)
                wb = self.open_strictly(name[:-4] + ".xlsx")
                self.assertEqual(wb.sheetnames, [title, "Sheet2", "Sheet3"])

    def test_cuts_keep_whole_characters(self):
        name = b"G.168(2007) " + b"a" * 29 + "\u00e9x".encode("utf-8")
        span = b"s" * 58 + "\u20ac".encode("utf-8")
        line = record(1, "NAME", levels(5), span="SPAN").encode("latin-1")
        self.write_bytes("cut.csv", file_bytes(1, [line.replace(b"NAME", name).replace(b"SPAN", span)]))
        rc, out, err = self.run_cli("cut.csv")
        self.assertEqual(rc, 0, out + err)
        ws = self.open_strictly("cut.xlsx").worksheets[0]
        self.assertEqual(ws.title, "a" * 29)
        self.assertEqual(ws["G4"].value, name.decode("utf-8"))
        self.assertEqual(ws["G5"].value, "s" * 58)


class RandomBytes(SafetyCase):
    """Random bytes in every text field of the records, for a fixed set of
    seeds: whatever the import makes of them, the workbook it writes opens."""

    SEEDS = range(24)
    # Pieces the fields are made of: well-formed UTF-8, byte sequences that
    # only look like it, control characters, the characters sheet names may
    # not hold, and single random bytes. No comma, CR or LF (they would
    # change the record's shape) and no NUL (it ends the line's text).
    PIECES = ["\u00e9", "\u00c9", "\u20ac", "\U0001F600", "\u03a3", "\u00df"]
    LOOKALIKES = [b"\xef\xbf\xbe", b"\xef\xbf\xbf", b"\xed\xa0\x80", b"\xe0\x80\x80", b"\xf4\x90\x80\x80", b"\xc3",
                  b"\x80", b"_x0041_"]
    SPECIALS = [b"[", b"]", b"?", b"*", b":", b"/", b"\\", b"'", b"="]

    def piece(self, rng, controls):
        kind = rng.random()
        if kind < 0.35:
            return bytes([rng.choice(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-")])
        if kind < 0.55:
            return rng.choice(self.PIECES).encode("utf-8")
        if kind < 0.65:
            return rng.choice(self.LOOKALIKES)
        if kind < 0.7:
            return rng.choice(self.SPECIALS)
        if kind < 0.8 and controls:
            return bytes([rng.choice([c for c in range(1, 32) if c not in (10, 13)])])
        byte = rng.randrange(1, 256)
        return bytes([byte]) if byte not in (10, 13, 44) else b"~"

    def field(self, rng, controls=True, longest=24):
        return b"".join(self.piece(rng, controls) for _ in range(rng.randrange(0, longest)))

    def random_record(self, rng, layout, clean_name):
        name = b"G.168(2007) " + self.field(rng, controls=not clean_name, longest=16)
        if clean_name:
            name = bytes(c for c in name if c >= 32 and (bytes([c]) not in self.SPECIALS or c == ord("=")))
        fields = [self.field(rng), self.field(rng), name, self.field(rng), self.field(rng)]
        if layout == 3:
            fields += [self.field(rng), self.field(rng)]
        if layout >= 1:
            fields.append(self.field(rng))
        fields.append(b"0.1")
        if layout >= 2:
            fields += [self.field(rng) for _ in range(6)]
        fields += [repr(v).encode() for v in levels(rng.randrange(0, 30))]
        return b",".join(fields), name

    def test_every_workbook_written_opens(self):
        opened = refused = 0
        for seed in self.SEEDS:
            rng = random.Random(seed)
            layout = seed % 4
            clean = seed % 3 != 0
            records = [self.random_record(rng, layout, clean and rng.random() < 0.9) for _ in range(rng.randrange(1, 9))]
            for apply in (False, True):
                with self.subTest(seed=seed, apply=apply):
                    name = f"r{seed}{int(apply)}.csv"
                    self.write_bytes(name, file_bytes(layout, [line for line, _ in records]))
                    rc, out, err = self.run_cli(*(["--apply-spec"] if apply else []), name)
                    self.assertIn(rc, (0, 1), out + err)
                    xlsx = name[:-4] + ".xlsx"
                    saved = "Workbook saved as " if rc == 0 else "Partial workbook saved as "
                    self.assertIn(saved + self.path(xlsx) + (".\n" if rc == 0 else ": "), out + err)
                    if rc == 1:
                        refused += 1
                        self.assertTrue(err.strip().splitlines()[0], err)
                    wb = self.open_strictly(xlsx)
                    opened += 1
                    written = [ws for ws in wb.worksheets if ws["G4"].value is not None]
                    for ws, (_, raw) in zip(written, records):
                        self.assertEqual(decoded_title(ws.title), ws["G1"].value)
                        text = written_text(raw)
                        if len(raw) <= 59 and "_x" not in text and not any(ord(c) < 32 for c in text):
                            self.assertEqual(ws["G4"].value, text)
        self.assertEqual(opened, 2 * len(self.SEEDS))
        self.assertGreater(refused, 0)
        self.assertLess(refused, opened)


class Paths(SafetyCase):
    TEXT = result_file(1, [record(1, "G.168(2007) 2Aa - x", levels(5))])

    def test_any_existing_entry_is_a_taken_name(self):
        self.write("run.csv", self.TEXT)
        os.mkdir(self.path("run.xlsx"))
        os.symlink("nowhere.xlsx", self.path("run (2).xlsx"))
        os.mkfifo(self.path("run (3).xlsx"))
        rc, out, err = self.run_cli("run.csv")
        self.assertEqual(rc, 0, out + err)
        self.assertIn("Workbook saved as " + self.path("run (4).xlsx") + ".", err)
        self.assertEqual(self.open_strictly("run (4).xlsx").sheetnames[0], "2Aa - x")
        self.assertTrue(os.path.isdir(self.path("run.xlsx")))
        self.assertEqual(os.readlink(self.path("run (2).xlsx")), "nowhere.xlsx")
        self.assertFalse(os.path.exists(self.path("nowhere.xlsx")))
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("run (3).xlsx")).st_mode))

    def test_output_through_a_link_replaces_its_target_and_keeps_mode_and_owner(self):
        self.write("run.csv", self.TEXT)
        self.write("real.xlsx", "old")
        os.chmod(self.path("real.xlsx"), 0o640)
        if os.geteuid() == 0:
            os.chown(self.path("real.xlsx"), 65534, 65534)
        os.symlink("real.xlsx", self.path("link.xlsx"))
        rc, out, err = self.run_cli("--output", "link.xlsx", "run.csv")
        self.assertEqual(rc, 0, out + err)
        self.assertIn("Workbook saved as " + self.path("link.xlsx") + ".", err)
        self.assertEqual(os.readlink(self.path("link.xlsx")), "real.xlsx")
        self.assertEqual(self.open_strictly("real.xlsx").sheetnames[0], "2Aa - x")
        st = os.stat(self.path("real.xlsx"))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        if os.geteuid() == 0:
            self.assertEqual((st.st_uid, st.st_gid), (65534, 65534))

        os.symlink("made.xlsx", self.path("dangling.xlsx"))
        rc, out, err = self.run_cli("--output", "dangling.xlsx", "run.csv")
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(os.readlink(self.path("dangling.xlsx")), "made.xlsx")
        self.assertEqual(self.open_strictly("made.xlsx").sheetnames[0], "2Aa - x")
        self.assertEqual(sorted(os.listdir(self.dir)), ["dangling.xlsx", "link.xlsx", "made.xlsx", "real.xlsx",
                                                        "run.csv"])

    def test_a_name_of_full_length_saves(self):
        stem = "n" * 250
        self.write(stem + ".csv", self.TEXT)
        rc, out, err = self.run_cli(stem + ".csv")
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(self.open_strictly(stem + ".xlsx").sheetnames[0], "2Aa - x")
        rc, out, err = self.run_cli("--output", stem + ".xlsx", stem + ".csv")
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(sorted(os.listdir(self.dir)), [stem + ".csv", stem + ".xlsx"])

    def test_a_failed_save_names_the_target_and_the_reason(self):
        # Forty long records make a workbook well above the limit, while
        # each part that libxlsxwriter assembles in its temporary files
        # stays below it.
        self.write("big.csv", result_file(1, [record(1, f"G.168(2007) 3C - run {i}", levels(693))
                                              for i in range(40)]))

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (400 * 1024, 400 * 1024))

        rc, out, err = self.run_cli("big.csv", preexec_fn=limit)
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(err.strip().splitlines()[-1],
                         "Cannot save the workbook as " + self.path("big.xlsx") + ": File too large")
        self.assertEqual(os.listdir(self.dir), ["big.csv"])


class Interrupted(SafetyCase):
    def output_being_written(self, pid):
        """Whether the process holds a file open in the test directory
        other than the result file: the workbook being saved."""
        fds = f"/proc/{pid}/fd"
        try:
            for fd in os.listdir(fds):
                target = os.readlink(os.path.join(fds, fd))
                if target.startswith(self.dir + "/") and not target.endswith(".csv"):
                    return True
        except OSError:
            pass
        return False

    def test_a_save_interrupted_by_any_signal_leaves_nothing(self):
        self.write("big.csv", result_file(1, [record(1, f"G.168(2007) 3C - run {i}", levels(693))
                                              for i in range(300)]))
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                child = subprocess.Popen([CLI, "big.csv"], cwd=self.dir, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 60
                while child.poll() is None and not self.output_being_written(child.pid) and time.monotonic() < deadline:
                    time.sleep(0.001)
                self.assertIsNone(child.poll(), "the save ended before it could be interrupted")
                child.send_signal(sig)
                child.wait(timeout=60)
                self.assertEqual(child.returncode, -sig)
                self.assertEqual(os.listdir(self.dir), ["big.csv"])


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


class Conversion(SafetyCase):
    TEXT = result_file(1, [record(1, "G.168(2007) 2Aa - x", levels(5))])
    output_being_written = Interrupted.output_being_written

    def test_an_interrupted_conversion_leaves_nothing(self):
        big = utf16(result_file(1, [record(1, f"G.168(2007) 3C - run {i}", levels(693)) for i in range(3000)]))
        self.write_bytes("big.csv", big)
        for attempt in range(5):
            child = subprocess.Popen([CLI, "big.csv"], cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 60
                while child.poll() is None and not self.output_being_written(child.pid) \
                        and time.monotonic() < deadline:
                    time.sleep(0.001)
                child.send_signal(signal.SIGSTOP)
                converting = not os.path.exists(self.path("big.bak"))
            finally:
                child.kill()
                child.wait(timeout=60)
            if converting:
                break
            os.replace(self.path("big.bak"), self.path("big.csv"))  # caught after it: again
            for name in os.listdir(self.dir):
                if name != "big.csv":
                    os.unlink(self.path(name))
        self.assertTrue(converting, "the conversion could not be caught")
        self.assertEqual(os.listdir(self.dir), ["big.csv"])
        with open(self.path("big.csv"), "rb") as f:
            self.assertEqual(f.read(), big)

    def test_a_conversion_that_cannot_be_done_says_why_first(self):
        self.write_bytes("a.1.csv", utf16(self.TEXT))
        self.write_bytes("a.2.csv", utf16(self.TEXT))
        rc, out, err = self.run_cli("-q", "-j", "1", "a.1.csv", "a.2.csv")
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(err.splitlines(), [
            "a.2.csv: Cannot convert the UTF-16 file in place: the backup name a.bak is taken"])
        with open(self.path("a.2.csv"), "rb") as f:
            self.assertEqual(f.read(), utf16(self.TEXT))
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.1.csv", "a.1.xlsx", "a.2.csv", "a.bak"])

        os.mkdir(self.path("ro"))
        self.write_bytes("ro/r.csv", utf16(self.TEXT))
        os.chmod(self.path("ro"), 0o555)
        rc, out, err = self.run_cli("ro/r.csv", preexec_fn=without_write_override)
        os.chmod(self.path("ro"), 0o755)
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(err.splitlines()[1:], ["Cannot convert the UTF-16 file in place: Permission denied"])
        self.assertEqual(os.listdir(self.path("ro")), ["r.csv"])


class ParameterFiles(SafetyCase):
    INI = "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -7\nT1 = 100\nL1 = -7\n"
    TEXT = result_file(1, [record(1, "G.168(2007) 2Aa - x", levels(5))])

    def test_a_byte_order_mark_is_skipped(self):
        self.write_bytes("g168spec.ini", b"\xef\xbb\xbf" + self.INI.encode())
        self.write("run.csv", self.TEXT)
        rc, out, err = self.run_cli("--apply-spec", "run.csv")
        self.assertEqual(rc, 0, out + err)
        ws = self.open_strictly("run.xlsx").worksheets[0]
        self.assertEqual((ws["C2"].value, ws["E2"].value), (-7, "FAIL"))

    def test_a_fifo_or_a_device_is_no_parameter_file(self):
        self.write("run.csv", self.TEXT)
        for make in (lambda p: os.mkfifo(p), lambda p: os.symlink("/dev/zero", p)):
            make(self.path("g168spec.ini"))
            rc, out, err = self.run_cli("--apply-spec", "run.csv", timeout=30)
            self.assertEqual(rc, 0, out + err)
            ws = self.open_strictly("run.xlsx").worksheets[0]
            self.assertIsNone(ws["C2"].value)
            self.assertEqual(ws["B2"].value, -6)
            os.unlink(self.path("g168spec.ini"))
            os.unlink(self.path("run.xlsx"))


def without_write_override():
    """Root writes into any folder whatever its mode: run in a child of root,
    this drops the capability that allows it, for the program it starts."""
    PR_CAPBSET_DROP, CAP_DAC_OVERRIDE = 24, 1  # linux/prctl.h, linux/capability.h
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def sanitized_build():
    """Whether the programs were built with AddressSanitizer, whose shadow
    memory no address-space limit leaves room for."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            return "KOVAN_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


class Names(SafetyCase):
    NAME = "a\x1b[31m\nb\x7f.csv"
    SHOWN = "a\\033[31m\\nb\\177"
    TEXT = result_file(1, [record(1, "G.168(2007) 2Aa - x", levels(5))])

    def assertNoRawControlBytes(self, err):
        self.assertEqual([c for c in err if (c < " " and c != "\n") or c == "\x7f"], [], err)

    def test_control_bytes_in_names_are_escaped_on_standard_error(self):
        self.write(self.NAME, self.TEXT)
        rc, out, err = self.run_cli("./" + self.NAME)
        self.assertEqual(rc, 0, out + err)
        self.assertNoRawControlBytes(err)
        self.assertIn("Workbook saved as %s/%s.xlsx." % (self.dir, self.SHOWN), err.splitlines())
        self.assertNotIn("/./", err)
        self.assertEqual(self.open_strictly(self.NAME[:-4] + ".xlsx").sheetnames[0], "2Aa - x")

    def test_every_line_of_a_batch_begins_with_its_escaped_name(self):
        self.write(self.NAME, self.TEXT)
        self.write("plain.csv", "no result file\n")
        rc, out, err = self.run_cli("-j", "1", self.NAME, ".//plain.csv", "missing\tname.csv")
        self.assertEqual(rc, 1, out + err)
        self.assertNoRawControlBytes(err)
        lines = err.splitlines()
        self.assertEqual(lines[-1], "3 files: 1 imported, 2 failed")
        prefixes = (self.SHOWN + ".csv: ", ".//plain.csv: ", "missing\\tname.csv: ", "kovan-report: ")
        self.assertEqual([l for l in lines[:-1] if not l.startswith(prefixes)], [])
        self.assertIn(".//plain.csv: ERROR! %s/plain.csv is not a valid test file" % self.dir, lines)
        self.assertIn("missing\\tname.csv: ERROR! %s/missing\\tname.csv is not a valid test file" % self.dir, lines)
        self.assertTrue(os.path.exists(self.path(self.NAME[:-4] + ".xlsx")))


class Races(SafetyCase):
    TEXT = result_file(1, [record(1, "G.168(2007) 2Aa - x", levels(5))])

    def test_two_imports_of_one_file_at_once_both_save(self):
        self.write("s.csv", self.TEXT)
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                children = [subprocess.Popen([CLI, "s.csv"], cwd=self.dir, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.PIPE) for _ in range(2)]
                errs = [child.communicate(timeout=60)[1].decode("latin-1") for child in children]
                self.assertEqual([child.returncode for child in children], [0, 0], errs)
                saved = sorted(line for err in errs for line in err.splitlines() if line.startswith("Workbook saved"))
                self.assertEqual(saved, ["Workbook saved as %s." % self.path(name) for name in ("s (2).xlsx", "s.xlsx")])
                self.assertEqual(sorted(os.listdir(self.dir)), ["s (2).xlsx", "s.csv", "s.xlsx"])
                for name in ("s.xlsx", "s (2).xlsx"):
                    self.assertEqual(self.open_strictly(name).sheetnames[0], "2Aa - x")
                    os.unlink(self.path(name))

    def test_a_batch_of_names_that_share_their_workbook_names(self):
        """"r (2).csv" wants r (2).xlsx, taken, and then "r (2) (2).xlsx", the
        first name of "r (2) (2).csv": whatever the timing, both save, under
        the same names."""
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                for name in os.listdir(self.dir):
                    os.unlink(self.path(name))
                self.write("r (2).xlsx", "the user's own file")
                for name in ("r (2).csv", "r (2) (2).csv"):
                    self.write(name, result_file(1, [record(1, "G.168(2007) 3C - " + name, levels(5))]))
                rc, out, err = self.run_cli("-j", "2", "r (2).csv", "r (2) (2).csv")
                self.assertEqual(rc, 0, out + err)
                self.assertEqual(self.open_strictly("r (2) (2).xlsx").sheetnames[0], "3C - r (2).csv")
                self.assertEqual(self.open_strictly("r (2) (2) (2).xlsx").sheetnames[0], "3C - r (2) (2).csv")
                with open(self.path("r (2).xlsx")) as f:
                    self.assertEqual(f.read(), "the user's own file")


class Limits(SafetyCase):
    def test_a_file_size_limit_fails_the_save_with_its_reason(self):
        self.write("big.csv", result_file(1, [record(1, f"G.168(2007) 3C - run {i}", levels(693))
                                              for i in range(40)]))
        self.write("x.xlsx", "the user's own file")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (200 * 1024, 200 * 1024))
        rc, out, err = self.run_cli("-a", "-o", "x.xlsx", "big.csv", preexec_fn=limit)
        self.assertEqual(rc, 1, out + err)
        # Layout 1 without g168spec.ini: the "No limits" line may follow.
        self.assertIn("Cannot save the workbook as " + self.path("x.xlsx") + ": File too large",
                      err.strip().splitlines())
        with open(self.path("x.xlsx")) as f:
            self.assertEqual(f.read(), "the user's own file")
        self.assertEqual(sorted(os.listdir(self.dir)), ["big.csv", "x.xlsx"])

    @unittest.skipIf(sanitized_build(), "an address-space limit leaves no room for AddressSanitizer")
    def test_running_out_of_memory_is_said_and_never_an_abort(self):
        """Address-space limits from the least the program loads with up to
        one that lets the import through: each ends with a message, and
        some end in the import itself, outside the save."""
        # Enough runs that building the workbook spans several megabytes of
        # limit before the save, whose own failures say "Cannot save".
        self.write("big.csv", result_file(1, [record(1, f"G.168(2007) 3C - run {i}", levels(693))
                                              for i in range(400)]))
        self.write("keep.xlsx", "the user's own file")
        ends = []
        for megabytes in range(4, 400):
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
            rc, out, err = self.run_cli("-o", "x.xlsx", "big.csv", preexec_fn=limit)
            # Below what the program loads with, the loader fails before it
            # runs: a library, or the first thread's TLS, does not fit.
            if rc == 127 and ("error while loading shared libraries" in err or
                              "cannot allocate TLS data structures" in err):
                continue
            last = err.strip().splitlines()[-1] if err.strip() else ""
            ends.append((megabytes, rc, last))
            # libxlsxwriter crashes on some failed allocations of its own;
            # the writer's memory faults are the writer's to handle.
            if rc < 0 and "Memory allocation failed" in err:
                continue
            self.assertIn(rc, (0, 1), f"{megabytes} MB: {err}")
            if rc == 0:
                break
            self.assertFalse(os.path.exists(self.path("x.xlsx")), f"{megabytes} MB")
        self.assertEqual(ends[-1][1], 0, ends)
        self.assertIn("kovan-report: out of memory", [last for _, _, last in ends], ends)
        with open(self.path("keep.xlsx")) as f:
            self.assertEqual(f.read(), "the user's own file")


class Window(SafetyCase):
    """The window program, on Qt's offscreen platform: it stays up after its
    imports, so each run ends here once the workbooks are in place."""

    TEXT = result_file(1, [record(1, "G.168(2007) 2Aa - x", levels(5))])
    WINDOW = os.path.join(BUILD, "ExcelKovanReport")

    def setUp(self):
        super().setUp()
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=self.path("config"))

    def run_window(self, args, workbooks):
        """Starts the window on args, waits for workbooks (bytes names) to
        appear, ends it; returns its output and whether it was still up."""
        window = subprocess.Popen([self.WINDOW, *args], cwd=self.dir, env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 60
            while not all(os.path.exists(os.path.join(self.dir.encode(), w)) for w in workbooks) \
                    and window.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            up = window.poll() is None
        finally:
            window.terminate()
            output = window.communicate(timeout=30)[0].decode("latin-1")
        return output, up

    def test_a_name_that_is_no_utf8_is_imported_by_its_bytes(self):
        """And "--" ends the options: what follows is a file whatever it is."""
        for name in (b"b\xff.csv", b"--help.csv"):
            self.write_bytes(os.fsdecode(name), self.TEXT.encode())
        output, up = self.run_window([b"b\xff.csv", b"--", b"--help.csv"], [b"b\xff.xlsx", b"--help.xlsx"])
        self.assertTrue(up, output)
        for name in (b"b\xff.xlsx", b"--help.xlsx"):
            self.assertEqual(self.open_strictly(os.fsdecode(name)).sheetnames[0], "2Aa - x")

    def test_help_and_version_answer_without_a_window(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        for args, expected, out in ((["--help"], 0, "Usage: ExcelKovanReport [options] [FILE...]"),
                                    (["-h", "x.csv"], 0, "--version"),
                                    (["--version"], 0, "ExcelKovanReport "),
                                    (["--bogus"], 1, "")):
            with self.subTest(args=args):
                done = subprocess.run([self.WINDOW, *args], cwd=self.dir, env=env, capture_output=True, text=True,
                                      timeout=30)
                self.assertEqual(done.returncode, expected, done.stderr)
                self.assertIn(out, done.stdout)
                if expected:
                    self.assertEqual(done.stderr, "ExcelKovanReport: Unknown option 'bogus'.\n")
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_settings_path_that_is_no_file_is_skipped(self):
        self.write("run.csv", self.TEXT)
        os.makedirs(self.path("config/Kovan"))
        conf = self.path("config/Kovan/kovan-result-viewer.conf")
        for kind, make in (("FIFO", os.mkfifo), ("directory", os.mkdir)):
            with self.subTest(kind=kind):
                make(conf)
                output, up = self.run_window(["run.csv"], [b"run.xlsx"])
                self.assertTrue(up, output)
                self.assertEqual(read_workbook(self.path("run.xlsx")).sheetnames[0], "2Aa - x")
                self.assertNotIn("conf", output)
                self.assertEqual(os.listdir(self.path("config/Kovan")), ["kovan-result-viewer.conf"])
                self.assertEqual(stat.S_ISFIFO(os.lstat(conf).st_mode), kind == "FIFO")
                if kind == "directory":
                    self.assertEqual(os.listdir(conf), [])
                    os.rmdir(conf)
                else:
                    os.unlink(conf)
                os.unlink(self.path("run.xlsx"))


if __name__ == "__main__":
    unittest.main()
