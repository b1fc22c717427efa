"""The README's example commands run as written. A fenced or indented block
that follows a line "<!-- tested: ... -->" is run with bash (errors and
failed pipes stop it) from the root of a scratch copy of the repository,
with the programs of the build first on PATH as an installed package puts
them; a block after "<!-- same as FILE ... -->" must equal that file."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from kovan_e2e import BUILD

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAMS = ("kovan-report", "ExcelKovanReport")


def marked_blocks(text):
    """(marker, block text) for every block that follows a marker comment."""
    lines = text.splitlines()
    blocks = []
    for i, line in enumerate(lines):
        marker = re.fullmatch(r"<!-- (tested|same as (\S+)).* -->", line.strip())
        if not marker:
            continue
        j = i + 1
        if lines[j].startswith("```"):
            end = next(k for k in range(j + 1, len(lines)) if lines[k].startswith("```"))
            body = lines[j + 1:end]
        else:
            while lines[j] == "":
                j += 1
            end = j
            while end < len(lines) and (lines[end].startswith("    ") or lines[end] == ""):
                end += 1
            body = [l[4:] for l in lines[j:end]]
        blocks.append((marker.group(2) or marker.group(1), "\n".join(body).strip("\n") + "\n"))
    return blocks


class ReadmeCommands(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kovan-readme-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(os.path.join(ROOT, "README.md")) as f:
            self.blocks = marked_blocks(f.read())

    def test_the_marked_blocks_run_from_the_repository_root(self):
        copy = os.path.join(self.dir, "repository")
        shutil.copytree(ROOT, copy, ignore=shutil.ignore_patterns(".git", "build*"))
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        for program in PROGRAMS:
            os.symlink(os.path.join(os.path.abspath(BUILD), program), os.path.join(bin_dir, program))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"), LC_ALL="C.UTF-8")
        commands = [body for marker, body in self.blocks if marker == "tested"]
        self.assertGreaterEqual(len(commands), 2, "the README's walk-through and command-line examples")
        for body in commands:
            with self.subTest(block=body.splitlines()[0]):
                done = subprocess.run(["bash", "-euo", "pipefail", "-c", body], cwd=copy, env=env,
                                      capture_output=True, text=True, timeout=600)
                self.assertEqual(done.returncode, 0, body + done.stdout + done.stderr)
                self.assertNotIn("ERROR", done.stderr)
        # What the walk-through says it writes is there, and the copy was used.
        for made in ("examples/layout2/suite-l2.xlsx", "examples/layout1/suite-l1.xlsx", "week12.xlsx",
                     "verdicts.xml", "reports/suite-l1.xlsx", "reports/suite-l2.xlsx"):
            self.assertTrue(os.path.isfile(os.path.join(copy, made)), made)
        self.assertFalse(os.path.exists(os.path.join(ROOT, "week12.xlsx")))

    def test_quoted_files_match_the_repository(self):
        quoted = [(marker, body) for marker, body in self.blocks if marker != "tested"]
        self.assertTrue(quoted)
        for name, body in quoted:
            with self.subTest(file=name), open(os.path.join(ROOT, name)) as f:
                self.assertEqual(body, f.read())

    def test_the_json_example_is_what_the_program_writes(self):
        """The example of --json: the same members in the same order at every
        level, values of the same kind, and the program's name and version
        as it writes them."""
        with open(os.path.join(ROOT, "README.md")) as f:
            lines = f.read().splitlines()
        start = next(i for i, l in enumerate(lines) if l.strip() == '"program": "kovan-report",') - 1
        indent = lines[start][:len(lines[start]) - len(lines[start].lstrip())]
        end = next(i for i in range(start + 1, len(lines)) if lines[i] == indent + "}")
        example = json.loads("\n".join(lines[start:end + 1]))
        examples = os.path.join(self.dir, "examples")
        shutil.copytree(os.path.join(ROOT, "examples"), examples)
        done = subprocess.run([os.path.join(BUILD, "kovan-report"), "-a", "--json", "-",
                               os.path.join(examples, "layout2", "suite-l2.csv")], capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        written = json.loads(done.stdout)
        version = subprocess.run([os.path.join(BUILD, "kovan-report"), "--version"], capture_output=True,
                                 text=True).stdout.splitlines()[0].split()[-1]
        self.assertEqual((example["program"], example["version"]), (written["program"], version))
        self.assertEqual(written["version"], version)
        fail = next(r for r in written["files"][0]["runs"] if r["verdict"] == "FAIL")
        written["files"][0]["runs"] = [fail]

        def same_shape(a, b, where):
            if isinstance(a, dict):
                self.assertIsInstance(b, dict, where)
                self.assertEqual(list(a), list(b), where)
                for key in a:
                    same_shape(a[key], b[key], where + "." + key)
            elif isinstance(a, list):
                self.assertIsInstance(b, list, where)
                if a and b:
                    same_shape(a[0], b[0], where + "[0]")
            elif a is not None and b is not None:
                number = (int, float)
                self.assertEqual(isinstance(a, number) and not isinstance(a, bool),
                                 isinstance(b, number) and not isinstance(b, bool), where)
                if not isinstance(a, number):
                    self.assertIs(type(a), type(b), where)

        same_shape(example, written, "")


if __name__ == "__main__":
    unittest.main()
