"""The window on a real X server (Xvfb): the icon it gives the window
manager in _NET_WM_ICON, the built-in copy when run from the build tree and
the installed SVG when installed, read back with xprop."""

import os
import re
import shutil
import subprocess
import unittest

from kovan_e2e import BUILD, ImportCase

CMAKE = os.environ.get("KOVAN_CMAKE", "cmake")
TOOLS = ("Xvfb", "xprop", "xdotool")
RED_SQUARE = ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">'
              '<rect width="64" height="64" fill="#ff0000"/></svg>\n')


def start_xvfb():
    """An Xvfb on a display number of its own choosing; returns (process, ":N")."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "Xvfb, xprop (x11-utils) or xdotool is missing")
class WindowIcon(ImportCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.display = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=30)

    def icon_of(self, program):
        """The ARGB pixels of the first image of _NET_WM_ICON of program's
        window, as (width, height, pixels)."""
        env = dict(os.environ, DISPLAY=self.display, XDG_CONFIG_HOME=self.path("config"),
                   XDG_RUNTIME_DIR=self.dir)
        env.pop("QT_QPA_PLATFORM", None)
        window = subprocess.Popen([program], cwd=self.dir, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(window.pid)],
                                   env=env, capture_output=True, text=True, timeout=60)
            ids = found.stdout.split()
            self.assertTrue(ids, found.stderr)
            prop = subprocess.run(["xprop", "-id", ids[0], "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+",
                                   "_NET_WM_ICON"], env=env, capture_output=True, text=True, timeout=30).stdout
        finally:
            window.terminate()
            window.wait(timeout=30)
        self.assertTrue(prop.startswith("_NET_WM_ICON="), prop)
        values = [int(v) for v in re.findall(r"\d+", prop.split("=", 1)[1])]
        width, height = values[0], values[1]
        self.assertTrue(width > 0 and height > 0 and len(values) >= 2 + width * height, values[:2])
        return width, height, values[2:2 + width * height]

    def test_from_the_build_tree_the_built_in_icon(self):
        width, height, pixels = self.icon_of(os.path.join(BUILD, "ExcelKovanReport"))
        opaque = [p for p in pixels if p >> 24 == 0xFF]
        self.assertGreater(len(opaque), width * height // 4)
        self.assertNotEqual(set(opaque), {0xFFFF0000})

    def test_installed_the_installed_svg(self):
        prefix = self.path("usr")
        done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(prefix, "share/icons/hicolor/scalable/apps/kovan-result-viewer.svg"), "w") as f:
            f.write(RED_SQUARE)
        width, height, pixels = self.icon_of(os.path.join(prefix, "bin", "ExcelKovanReport"))
        self.assertEqual(pixels[(height // 2) * width + width // 2], 0xFFFF0000)


if __name__ == "__main__":
    unittest.main()
