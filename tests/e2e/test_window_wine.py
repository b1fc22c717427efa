"""The Windows window under Wine: the Win32 run-time's unit tests
(platform_win_test.exe), and ExcelKovanReport.exe driven as a person would
with xdotool on an Xvfb of its own: Apply switched on with a click,
Import Data pressed, an example's path typed into the system's file dialog.
The workbook it saves is read back with openpyxl, the toggle as the registry
keeps it with Wine's reg, and Quit ends the program. One screenshot of the
window after the import is kept for the README (KOVAN_SCREENSHOT names the
file; else it stays in the scratch folder).

KOVAN_BUILD is the cross build's folder. Every run takes a fresh
WINEPREFIX in a scratch folder, so nothing of another run or of the user's
own Wine is read or written; winemenubuilder is kept from making desktop
entries for it."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import openpyxl

from kovan_e2e import BUILD, EXAMPLES
from test_window import start_xvfb

WINE = os.environ.get("KOVAN_WINE", "/usr/lib/wine/wine64")
PROGRAM = os.path.join(BUILD, "ExcelKovanReport.exe")
TITLE = "Kovan G.168 Result Viewer"
TOOLS = ("Xvfb", "xdotool", "import")

# Where the controls are, in the window's client area at 96 DPI: the form's
# outer margin and the standard button height of the Win32 layout, and a
# point inside each control of the bottom row (the Apply toggle's text
# begins after Import Data, whose width follows its text).
MARGIN = 11
ROW_HEIGHT = 23
IMPORT_AT = 30
APPLY_AT = 150


NEEDED = (all(shutil.which(t) for t in TOOLS) and os.path.exists(WINE), "Xvfb, xdotool, ImageMagick's import or wine64 is missing")


class WineDisplay(unittest.TestCase):
    """A fresh Wine prefix and an Xvfb for the tests of one class. A prefix
    has one desktop, which takes the display of the first program that
    needs one: a prefix shared with programs started without this display
    would give the window none."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kovan-wine-window-")
        cls.server, cls.display = start_xvfb()
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(cls.dir, "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=", DISPLAY=cls.display)
        # A boot beside another prefix's has been seen to fail once under
        # load and pass again: a second try on an emptied prefix.
        for attempt in (1, 2):
            boot = subprocess.run([WINE, "wineboot", "-i"], env=cls.env, capture_output=True, text=True, timeout=300)
            if boot.returncode == 0:
                break
            subprocess.run(["wineserver", "-k"], env=cls.env, capture_output=True, timeout=60)
            subprocess.run(["wineserver", "-w"], env=cls.env, capture_output=True, timeout=60)
            shutil.rmtree(cls.env["WINEPREFIX"], ignore_errors=True)
        else:
            raise RuntimeError("wineboot failed twice: " + boot.stderr)

    @classmethod
    def tearDownClass(cls):
        # The server writes the prefix's registry back as it ends: the
        # folder goes once it has.
        subprocess.run(["wineserver", "-k"], env=cls.env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=cls.env, capture_output=True, timeout=60)
        cls.server.terminate()
        cls.server.wait(timeout=30)
        shutil.rmtree(cls.dir, ignore_errors=True)


@unittest.skipUnless(*NEEDED)
class RunTimeUnitTests(WineDisplay):
    """The Win32 run-time's GoogleTest program (tests/platform_win_test.cpp),
    run from its folder, where the panel file lies beside it."""

    def test_every_case_passes(self):
        done = subprocess.run([WINE, os.path.join(BUILD, "platform_win_test.exe"), "--gtest_brief=1"], cwd=BUILD,
                              env=self.env, capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout[-6000:] + done.stderr[-2000:])
        self.assertIn("PASSED", done.stdout)


@unittest.skipUnless(*NEEDED)
class WindowUnderWine(WineDisplay):
    def xdotool(self, *args, timeout=60):
        done = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=timeout)
        self.assertEqual(done.returncode, 0, f"xdotool {' '.join(args)}: {done.stderr}")
        return done.stdout

    def window(self, title):
        """The id of the visible X window named exactly title, waiting for it."""
        ids = self.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{title}$").split()
        self.assertTrue(ids)
        return ids[0]

    def geometry(self, window):
        """The window's (x, y, width, height) on the screen."""
        values = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", window).split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def registry(self, key, value):
        """What Wine's reg says of a value of key ("" for its default value)."""
        which = ["/v", value] if value else ["/ve"]
        done = subprocess.run([WINE, "reg", "query", key, *which], env=self.env, capture_output=True, text=True,
                              timeout=120)
        return done.stdout

    def wait_for_workbook(self, path, seconds=120):
        """The workbook once it is saved whole: the save renames a complete
        file into place, so a name that is there opens."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if os.path.exists(path):
                return openpyxl.load_workbook(path)
            time.sleep(0.2)
        self.fail(f"no workbook {path} after {seconds} s")

    def test_options_are_answered_on_standard_output(self):
        for option, expected in (("--version", "ExcelKovanReport"), ("--help", "Usage: ExcelKovanReport.exe")):
            done = subprocess.run([WINE, PROGRAM, option], env=self.env, capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(expected, done.stdout)
        done = subprocess.run([WINE, PROGRAM, "--bogus"], env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 1)
        self.assertIn("Unknown option 'bogus'", done.stderr)

    def test_import_through_the_file_dialog(self):
        # The example in a folder of the prefix's drive C:, as on a lab's PC.
        lab = os.path.join(self.env["WINEPREFIX"], "drive_c", "lab")
        os.makedirs(lab)
        shutil.copy(os.path.join(EXAMPLES, "layout2", "suite-l2.csv"), lab)
        program = subprocess.Popen([WINE, PROGRAM], cwd=self.dir, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            panel = self.window(TITLE)
            x, y, width, height = self.geometry(panel)
            row = height - MARGIN - ROW_HEIGHT // 2
            # Apply on with a click, then Import Data pressed.
            self.xdotool("mousemove", str(x + APPLY_AT), str(y + row), "click", "1")
            self.xdotool("mousemove", str(x + IMPORT_AT), str(y + row), "click", "1")
            self.window("Open")
            # Wine takes a fast xdotool's shifted keys unshifted (":" as ";"):
            # the path is typed at a person's pace.
            self.xdotool("type", "--delay", "40", r"C:\lab\suite-l2.csv")
            self.xdotool("key", "Return")
            book = self.wait_for_workbook(os.path.join(lab, "suite-l2.xlsx"))

            # Five run sheets, with the limit and a verdict per sample: Apply was on.
            self.assertEqual(len(book.worksheets), 5)
            first = book.worksheets[0]
            self.assertEqual((first["C1"].value, first["E1"].value), ("G.168 Spec", "Status"))
            self.assertEqual(first["E2"].value, "PASS")
            self.assertIn("0x1", self.registry(r"HKCU\Software\Kovan\kovan-result-viewer\mainPanel",
                                               "applySpecToggle"))
            self.assertIn(r"C:\lab",
                          self.registry(r"HKCU\Software\Kovan\kovan-result-viewer\fileDialog", "lastFolder"))

            time.sleep(1)  # the status box's last lines painted
            shot = os.environ.get("KOVAN_SCREENSHOT") or os.path.join(self.dir, "window-windows.png")
            subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", shot],
                           env=self.env, check=True, timeout=60)
            self.assertGreater(os.path.getsize(shot), 1000)

            # Quit (Alt+Q) asks nothing after an import that ended, and ends the program.
            self.xdotool("key", "alt+q")
            self.assertEqual(program.wait(timeout=60), 0)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait(timeout=30)

    def test_installer_puts_the_window_in_the_menu_and_open_with(self):
        """The installer run silently installs both programs for this user,
        a Start-menu entry for the window and an Open-with entry whose
        command imports a file in the window; the uninstaller removes it all."""
        setup = glob.glob(os.path.join(BUILD, "kovan-result-viewer-*-setup.exe"))
        self.assertEqual(len(setup), 1, setup)
        done = subprocess.run([WINE, setup[0], "/S"], env=self.env, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        users = os.path.join(self.env["WINEPREFIX"], "drive_c", "users")
        folders = glob.glob(os.path.join(users, "*", "AppData", "Local", "Programs", "Kovan Result Viewer"))
        self.assertEqual(len(folders), 1, os.listdir(users))
        folder = folders[0]
        for name in ("ExcelKovanReport.exe", "kovan-report.exe", "ExcelKovanReport.uir", "README.txt",
                     "uninstall.exe", "examples/layout1/suite-l1.csv", "examples/layout1/g168spec.ini",
                     "examples/layout2/suite-l2.csv"):
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        menu = glob.glob(os.path.join(users, "*", "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                      "Programs", "Kovan G.168 Result Viewer"))
        self.assertEqual(len(menu), 1)
        with open(os.path.join(menu[0], "Kovan G.168 Result Viewer.lnk"), "rb") as f:
            link = f.read()
        self.assertTrue(b"ExcelKovanReport.exe" in link or "ExcelKovanReport.exe".encode("utf-16-le") in link)
        # .csv keeps its default; the program is one more to open it with.
        self.assertIn("Kovan.ResultFile", self.registry(r"HKCU\Software\Classes\.csv\OpenWithProgids",
                                                         "Kovan.ResultFile"))
        self.assertIn("Kovan.ResultFile", self.registry(r"HKCU\Software\Classes\.log\OpenWithProgids",
                                                         "Kovan.ResultFile"))
        command = self.registry(r"HKCU\Software\Classes\Kovan.ResultFile\shell\open\command", "")
        quoted = re.findall(r'"([^"]*)"', command)
        self.assertEqual(len(quoted), 2, command)
        self.assertTrue(quoted[0].endswith("\\Kovan Result Viewer\\ExcelKovanReport.exe"), quoted[0])
        self.assertEqual(quoted[1], "%1")

        # The command as Explorer runs it, for an example beside its g168spec.ini.
        lab = os.path.join(self.env["WINEPREFIX"], "drive_c", "lab1")
        os.makedirs(lab)
        for name in ("suite-l1.csv", "g168spec.ini"):
            shutil.copy(os.path.join(EXAMPLES, "layout1", name), lab)
        program = subprocess.Popen([WINE, quoted[0], r"C:\lab1\suite-l1.csv"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.window(TITLE)
            book = self.wait_for_workbook(os.path.join(lab, "suite-l1.xlsx"))
            self.assertEqual(len(book.worksheets), 4)
            self.xdotool("key", "alt+q")
            self.assertEqual(program.wait(timeout=60), 0)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait(timeout=30)

        # The uninstaller hands over to a copy of itself and returns: what it
        # removes goes while the test waits.
        done = subprocess.run([WINE, os.path.join(folder, "uninstall.exe"), "/S"], env=self.env,
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        deadline = time.monotonic() + 60
        while os.path.exists(folder) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(os.path.exists(folder), os.listdir(folder) if os.path.exists(folder) else "")
        self.assertFalse(os.path.exists(menu[0]))
        for key in (r"HKCU\Software\Classes\Kovan.ResultFile",
                    r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KovanResultViewer",
                    r"HKCU\Software\Kovan\kovan-result-viewer"):
            gone = subprocess.run([WINE, "reg", "query", key], env=self.env, capture_output=True, text=True,
                                  timeout=120)
            self.assertNotEqual(gone.returncode, 0, key)


if __name__ == "__main__":
    unittest.main()
