"""The installation: `cmake --install` into a scratch prefix puts every file
where the desktop looks for it and strips the programs, and the installed
window program, moved with its whole tree, still finds its panel under
share/ and imports a result file named on its command line. The Debian
package that cpack makes of it passes lintian."""

import glob
import os
import re
import shutil
import subprocess
import time
import unittest

from kovan_e2e import BUILD, ImportCase, read_workbook, record, result_file

CMAKE = os.environ.get("KOVAN_CMAKE", "cmake")
CPACK = os.path.join(os.path.dirname(CMAKE), "cpack") if os.path.dirname(CMAKE) else "cpack"
INSTALLED = [
    "bin/ExcelKovanReport",
    "bin/kovan-report",
    "share/kovan-result-viewer/ExcelKovanReport.uir",
    "share/applications/kovan-result-viewer.desktop",
    "share/icons/hicolor/scalable/apps/kovan-result-viewer.svg",
    "share/metainfo/com.kovan.resultviewer.metainfo.xml",
    "share/man/man1/kovan-report.1.gz",
    "share/man/man1/ExcelKovanReport.1.gz",
    "share/doc/kovan-result-viewer/copyright",
    "share/doc/kovan-result-viewer/changelog.Debian.gz",
    "share/doc/kovan-result-viewer/examples/layout1/suite-l1.csv",
    "share/doc/kovan-result-viewer/examples/layout1/g168spec.ini",
    "share/doc/kovan-result-viewer/examples/layout2/suite-l2.csv",
]


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        found = re.search(r"(?m)^%s:\w+=(.*)$" % re.escape(name), f.read())
    return found.group(1) if found else None


class Install(ImportCase):
    def install(self, prefix):
        done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_files_go_where_the_desktop_looks_and_the_programs_are_stripped(self):
        prefix = self.path("usr")
        self.install(prefix)
        for name in INSTALLED:
            self.assertTrue(os.path.isfile(os.path.join(prefix, name)), name)
        self.assertFalse(os.path.exists(os.path.join(prefix, "bin", "ExcelKovanReport.uir")))
        for program in ("ExcelKovanReport", "kovan-report"):
            sections = subprocess.run(["readelf", "-S", "-W", os.path.join(prefix, "bin", program)],
                                      capture_output=True, text=True, check=True).stdout
            self.assertNotIn(".debug_info", sections, program)
            self.assertNotIn(".symtab", sections, program)

    def test_the_programs_hold_none_of_the_test_seams(self):
        # Every function the tests' own objects define (the host's faults,
        # the panel script, the last import's state) is absent from the
        # programs as built, before any stripping. The few the programs link
        # a version of their own of (the empty dialog script, the import's
        # end) are the link-time choices, not seams.
        def defined(paths):
            found = set()
            for path in paths:
                listed = subprocess.run(["nm", "-g", "--defined-only", path], capture_output=True, text=True,
                                        check=True)
                found |= {line.split()[-1] for line in listed.stdout.splitlines() if line.split()[1:2] == ["T"]}
            return found

        def objects(pattern):
            return glob.glob(os.path.join(BUILD, "CMakeFiles", pattern, "**", "*.o"), recursive=True)

        testing = objects("kovan_*_testing.dir")
        self.assertGreaterEqual(len({os.path.basename(o) for o in testing}), 4, testing)
        shipped = [o for o in objects("kovan_*.dir") if o not in testing]
        seams = defined(testing) - defined(shipped)
        self.assertTrue(any("lastImport" in s for s in seams) and any("ExcelHost_SetFaults" in s for s in seams))
        for program in ("ExcelKovanReport", "kovan-report"):
            self.assertEqual(defined([os.path.join(BUILD, program)]) & seams, set(), program)

    def test_a_moved_installation_finds_its_panel_and_imports_the_file_it_is_given(self):
        self.install(self.path("staged"))
        os.rename(self.path("staged"), self.path("moved"))
        name = "G.168(2007) 2Aa - Convergence"
        self.write("run.csv", result_file(1, [record(1, name, [-6, -12, -20, -30])]))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=self.path("config"))
        window = subprocess.Popen([self.path("moved/bin/ExcelKovanReport"), "run.csv"], cwd=self.dir, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            # The window stays up after its import; it is ended here once the
            # workbook is in place (it is renamed there only when complete).
            deadline = time.monotonic() + 120
            while not os.path.exists(self.path("run.xlsx")) and window.poll() is None \
                    and time.monotonic() < deadline:
                time.sleep(0.1)
            ended = window.poll()
        finally:
            window.terminate()
            output = window.communicate(timeout=30)[0]
        self.assertIsNone(ended, f"the window program ended by itself with {ended}: {output}")
        sheet = read_workbook(self.path("run.xlsx")).worksheets[0]
        self.assertEqual(sheet["G4"].value, name)


@unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
class Package(ImportCase):
    """The .deb as a Debian packager checks it: lintian finds no error and no
    warning (the overrides shipped with the package say why each is there),
    and with the build's dpkg-buildflags no hardening note either."""

    def test_lintian_accepts_the_package(self):
        done = subprocess.run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                               "-B", self.dir], capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        debs = [name for name in os.listdir(self.dir) if name.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        deb = self.path(debs[0])
        fields = subprocess.run(["dpkg-deb", "-f", deb, "Version", "Maintainer", "Depends"], capture_output=True,
                                text=True, check=True).stdout
        self.assertRegex(fields, r"Maintainer: .+ <[^@>\s]+@[^@>\s]+\.[a-z]+>")
        self.assertRegex(fields, r"Depends: .*libqt6widgets6")
        checked = subprocess.run(["lintian", "--display-info", "--pedantic", "--show-overrides", deb],
                                 capture_output=True, text=True, timeout=600)
        tags = [line for line in checked.stdout.splitlines() if re.match(r"[EWIPO]: ", line)]
        self.assertEqual([t for t in tags if t[0] in "EW"], [], checked.stdout + checked.stderr)
        if cache_value("KOVAN_DPKG_BUILDFLAGS") == "ON":
            self.assertEqual([t for t in tags if "hardening-" in t], [], checked.stdout)
        overridden = {t.split()[2] for t in tags if t.startswith("O: ")}
        self.assertEqual(overridden, {"initial-upload-closes-no-bugs"}, checked.stdout)
