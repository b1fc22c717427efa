"""The installer under Wine, silently (/S) as a deployment tool runs it: it
installs for the user into %LOCALAPPDATA%\\Programs without asking for
rights, with a Start-menu folder and an Open-with entry for .csv and .log
that leaves their default alone; the installed programs run; the
uninstaller removes every file and key. A fresh Wine prefix of its own.

Run: KOVAN_WIN_BUILD=build-win python3 -m unittest installer_windows"""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
WIN_BUILD = os.path.abspath(os.environ.get("KOVAN_WIN_BUILD", os.path.join(ROOT, "build-win")))
WINE = "/usr/lib/wine/wine64"
PRODUCT = "Kovan Result Viewer"
PROGID = "KovanResultViewer.ResultFile"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\KovanResultViewer"


class Installer(unittest.TestCase):
    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="kovan-wine-setup-")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        self.wine("wineboot", "-i")

    def tearDown(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.prefix, ignore_errors=True)

    def wine(self, *args, cwd=None, wait=False):
        """Runs a program under Wine; with wait, also until every process it
        started has ended and the registry is on disk."""
        p = subprocess.run([WINE, *args], env=self.env, capture_output=True, timeout=120, cwd=cwd)
        if wait:
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    def user_folder(self, *parts):
        """A folder of the prefix's one user, as a path here."""
        users = [u for u in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*")) if not u.endswith("Public")]
        self.assertEqual(len(users), 1, users)
        return os.path.join(users[0], *parts)

    def registry(self):
        """HKEY_CURRENT_USER as Wine keeps it (user.reg, written once the
        wineserver has ended its work): key -> {value name: data text}."""
        keys, key = {}, None
        with open(os.path.join(self.prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("["):
                    key = line[1:line.index("]")].replace("\\\\", "\\").lower()
                    keys[key] = {}
                elif key is not None and "=" in line and (line.startswith('"') or line.startswith("@")):
                    name, data = line.split("=", 1)
                    keys[key]["" if name == "@" else name.strip('"').lower()] = data
        return keys

    def test_install_use_and_uninstall_leave_nothing(self):
        setups = glob.glob(os.path.join(WIN_BUILD, "kovan-result-viewer-*-setup.exe"))
        self.assertEqual(len(setups), 1, setups)
        rc, _, err = self.wine(setups[0], "/S", wait=True)
        self.assertEqual(rc, 0, err)
        target = self.user_folder("AppData", "Local", "Programs", PRODUCT)
        self.assertEqual(sorted(os.listdir(target)),
                         ["ExcelKovanReport.exe", "ExcelKovanReport.uir", "README.txt", "examples", "kovan-report.exe",
                          "uninstall.exe"])
        menu = self.user_folder("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", PRODUCT)
        self.assertEqual(sorted(os.listdir(menu)), [PRODUCT + " manual.lnk", PRODUCT + ".lnk"])

        # Open with, beside the spreadsheet program: no default taken.
        reg = self.registry()
        for extension in (".csv", ".log"):
            self.assertIn(PROGID.lower(), reg[rf"software\classes\{extension}\openwithprogids"])
            self.assertNotIn("", reg.get(rf"software\classes\{extension}", {}))
        command = reg[rf"software\classes\{PROGID.lower()}\shell\open\command"][""]
        self.assertIn('ExcelKovanReport.exe\\" \\"%1\\"', command)
        self.assertIn(PRODUCT, reg[UNINSTALL_KEY.lower()]["displayname"])

        # The installed command line on the installed example.
        work = tempfile.mkdtemp(dir=os.path.join(self.prefix, "drive_c"))
        rc, _, err = self.wine(os.path.join(target, "kovan-report.exe"), "-a", "-d", "C:\\" + os.path.basename(work),
                               os.path.join(target, "examples", "layout2", "suite-l2.csv"))
        self.assertEqual(rc, 0, err)
        self.assertTrue(zipfile.is_zipfile(os.path.join(work, "suite-l2.xlsx")), os.listdir(work))

        # The uninstaller runs from a copy of itself and returns at once.
        rc, _, err = self.wine(os.path.join(target, "uninstall.exe"), "/S", wait=True)
        self.assertEqual(rc, 0, err)
        self.assertFalse(os.path.exists(target), os.listdir(target) if os.path.exists(target) else "")
        self.assertFalse(os.path.exists(menu))
        reg = self.registry()
        left = [k for k in reg if "kovan" in k or PROGID.lower() in str(reg[k]) or "excelkovanreport" in k]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
