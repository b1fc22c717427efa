"""The .xlsx writer end to end: what the shipped writer saves against the
reference writer (the libxlsxwriter export, kept in the test tree), the
schemas of the format, four independent readers, and the faults of a full
disk, a full /tmp, a file-size limit and a memory limit.

kovan-report-reference and writer-models-reference are kovan-report and
writer-models with the reference writer linked behind the save. While the
shipped writer is itself libxlsxwriter, the tests that only the new writer
can pass (the faults of libxlsxwriter it mends, and numbers
written to their last digit) report themselves skipped."""

import math
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

from kovan_e2e import (BUILD, CLI, CSV_EVERY_SHEET, KEEP_WORKBOOKS, NS, SAMPLES, SAMPLES_MISSING, ImportCase,
                       LibreOfficeProfile, chart_summary, record, result_file, soffice)
from test_safety import RandomBytes, file_bytes, levels, sanitized_build

REFERENCE_CLI = os.path.join(BUILD, "kovan-report-reference")
MODELS = os.path.join(BUILD, "tests", "writer-models")
MODELS_REFERENCE = os.path.join(BUILD, "tests", "writer-models-reference")
BENCH = os.path.join(BUILD, "bench", "kovan-bench")
SCHEMAS = os.path.join(os.path.dirname(SAMPLES.rstrip("/")), "ooxml-schemas")
SCHEMAS_MISSING = f"the OOXML schemas are not in {os.path.abspath(SCHEMAS)} (../shared/ooxml-schemas)"


# The sheets of writer-models' workbook and the values the tests know.
MODEL_SHEETS = ["Styles", "Values", "Links", "Run #2", "It's data", "with  blanks", "A1", "R1C1", "Sheet (2)",
                "\u00e9t\u00e9 #1"]
MODEL_NUMBERS = [0.1, 0.1 + 0.2, -0.0, 1e300, -1e-300, 5e-324, 1.7976931348623157e308, 123456789012345678.0,
                 1.0 / 3, -6.9, 2.5e-5, 1e21, 100]

# Result-file records whose sheets carry names a link must survive.
HOSTILE_NAMES = ["Run #2", "It's a run", "A1", "with  blanks", "R2C3", "Summary", "\u00e9t\u00e9 #3", "x'#'y",
                 "XFD1048576", "TRUE"]


def hostile_file():
    return result_file(1, [record(1, "G.168(2007) " + name, levels(12)) for name in HOSTILE_NAMES]).encode("utf-8")


def random_files():
    """Result files of the safety suite's random-bytes records, a few seeds."""
    maker = RandomBytes()
    files = []
    for seed in (1, 2, 4, 5, 7):
        rng = __import__("random").Random(seed)
        layout = seed % 4
        records = [maker.random_record(rng, layout, rng.random() < 0.9)[0] for _ in range(rng.randrange(1, 9))]
        files.append((f"random{seed}", file_bytes(layout, records)))
    return files


def sample_inputs():
    """(name, path, folder holding the parameter file) of the sample suites."""
    inputs = []
    for layout, name in (("layout1", "suite-l1.csv"), ("layout2", "suite-l2.csv")):
        path = os.path.join(SAMPLES, layout, name)
        if os.path.exists(path):
            inputs.append((name[:-4], path, os.path.join(SAMPLES, layout)))
    return inputs


# ----------------------------------------------------------------------
# The workbook as openpyxl reads it
# ----------------------------------------------------------------------

LOCATION = re.compile(r"^(?:'((?:[^']|'')*)'|([^'!]+))!\$?([A-Z]+)\$?([0-9]+)$")


def link_target(location, sheetnames):
    """(sheet, cell) that an internal link's location leads to, or None when
    it names no sheet of the workbook."""
    m = LOCATION.match(location or "")
    if not m:
        return None
    name = m.group(1).replace("''", "'") if m.group(1) is not None else m.group(2)
    return (name, m.group(3) + m.group(4)) if name in sheetnames else None


def colour(c):
    """A colour as its six hex digits (ARGB and RGB alike), or None."""
    if c is None or c.type != "rgb" or not isinstance(c.rgb, str):
        return None if c is None or c.type == "rgb" else (c.type, c.value)
    return c.rgb[-6:].upper()


# The default font's colour, which writers give as the theme's text colour
# or leave out: both are the automatic colour.
AUTOMATIC = {None, ("theme", 1), ("indexed", 64), ("indexed", 8)}


def cell_style(cell):
    fill = cell.fill
    fill_colour = colour(fill.fgColor) if fill.fill_type == "solid" else None
    borders = tuple((side, getattr(cell.border, side).style, colour(getattr(cell.border, side).color)
                     if getattr(cell.border, side).style else None) for side in ("left", "right", "top", "bottom"))
    font = colour(cell.font.color)
    return {"fill": (fill.fill_type, fill_colour), "font colour": None if font in AUTOMATIC else font,
            "alignment": cell.alignment.horizontal, "borders": borders, "number format": cell.number_format}


PLAIN = {"fill": (None, None), "font colour": None, "alignment": None, "number format": "General",
         "borders": tuple((side, None, None) for side in ("left", "right", "top", "bottom"))}


def part_path(base, target):
    """The package path of a relationship target relative to part base."""
    if target.startswith("/"):
        return target[1:]
    return os.path.normpath(os.path.join(os.path.dirname(base), target))


def rels_of(z, part):
    """{Id: (type, package path)} of the relationships of part."""
    rels = os.path.join(os.path.dirname(part), "_rels", os.path.basename(part) + ".rels")
    if rels not in z.namelist():
        return {}
    return {r.get("Id"): (r.get("Type").rsplit("/", 1)[-1], part_path(part, r.get("Target")))
            for r in ET.fromstring(z.read(rels)).findall("r:Relationship", NS)}


def charts_by_sheet(path):
    """{sheet name: [chart facts]} read from the package's chart parts (the
    chart objects openpyxl makes lose the axes' settings), in the order of
    their drawing's anchors, each with the cell of its top-left corner."""
    main = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    rel_id = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"
    out = {}
    with zipfile.ZipFile(path) as z:
        book_rels = rels_of(z, "xl/workbook.xml")
        for sheet in ET.fromstring(z.read("xl/workbook.xml")).iter(main + "sheet"):
            part = book_rels[sheet.get(rel_id)][1]
            charts = []
            for kind, drawing in rels_of(z, part).values():
                if kind != "drawing":
                    continue
                drawing_rels = rels_of(z, drawing)
                for anchor in ET.fromstring(z.read(drawing)):
                    frame = anchor.find(".//c:chart", NS)
                    if frame is None:
                        continue
                    root = ET.fromstring(z.read(drawing_rels[frame.get(rel_id)][1]))
                    facts = chart_summary(root)
                    corner = anchor.find("xdr:from", NS)
                    facts["anchor"] = (corner.find("xdr:col", NS).text, corner.find("xdr:row", NS).text)
                    charts.append(facts)
            out[sheet.get("name")] = charts
    return out


def read_facts(path):
    """What the differential test compares, as openpyxl reads the workbook."""
    wb = openpyxl.load_workbook(path)
    charts = charts_by_sheet(path)
    facts = {"sheets": wb.sheetnames, "active": wb.active.title if wb.active is not None else None,
             "properties": {k: getattr(wb.properties, k) for k in ("title", "subject", "creator", "description",
                                                                   "keywords", "category")},
             "per sheet": {}}
    styles = {}  # cells share their style records: each is read once
    for ws in wb.worksheets:
        cells, links = {}, {}
        for (row, column), c in ws._cells.items():
            key = tuple(c._style)
            style = styles.get(key)
            if style is None:
                style = styles[key] = cell_style(c)
            if c.value is None and style == PLAIN:
                continue
            cells[c.coordinate] = (c.value, c.data_type, style)
            if c.hyperlink is not None:
                links[c.coordinate] = (c.hyperlink.location, link_target(c.hyperlink.location, wb.sheetnames),
                                       c.hyperlink.target)
        widths = {k: (d.min, d.max, round(d.width, 6), d.hidden) for k, d in ws.column_dimensions.items()}
        facts["per sheet"][ws.title] = {
            "cells": cells, "links": links, "widths": widths,
            "tab colour": colour(ws.sheet_properties.tabColor),
            "panes": ws.freeze_panes,
            "autofilter": ws.auto_filter.ref,
            "charts": charts[ws.title]}
    return facts


def same_value(ref, new):
    """Numbers are compared within the reference's 16 significant digits
    (it writes %.16G, the new writer every digit); all else exactly."""
    if isinstance(ref, float) and isinstance(new, (int, float)) or isinstance(new, float) and isinstance(ref, int):
        if math.isinf(ref) and not math.isinf(new):
            return abs(new) > 1.79e308
        return math.isclose(ref, new, rel_tol=1e-15, abs_tol=0)
    return ref == new and type(ref) is type(new)


def split_reference(ref):
    """('sheet', 'range') of a chart's range reference, quoted or not. A
    sheet named like a cell (A1, R1C1, TRUE) must be quoted, which the
    reference writer leaves out and the new writer does; both name the same
    sheet."""
    if ref is None or "!" not in ref:
        return ref
    sheet, cells = ref.rsplit("!", 1)
    if sheet.startswith("'") and sheet.endswith("'"):
        sheet = sheet[1:-1].replace("''", "'")
    return (sheet, cells)


def unquoted_charts(charts):
    return [dict(c, series=[tuple(split_reference(r) for r in s) for s in c["series"]]) for c in charts]


def differences(ref, new):
    """Every difference between two workbooks' facts, as 'sheet!cell: what'."""
    out = []
    for key in ("sheets", "active", "properties"):
        if ref[key] != new[key]:
            out.append(f"{key}: reference {ref[key]!r}, new {new[key]!r}")
    for name, r in ref["per sheet"].items():
        n = new["per sheet"].get(name)
        if n is None:
            continue
        for coord in sorted(set(r["cells"]) | set(n["cells"])):
            rc, nc = r["cells"].get(coord), n["cells"].get(coord)
            if rc is None or nc is None:
                out.append(f"{name}!{coord}: only in {'new' if rc is None else 'reference'}: {rc or nc!r}")
                continue
            if not same_value(rc[0], nc[0]):
                out.append(f"{name}!{coord}: value: reference {rc[0]!r}, new {nc[0]!r}")
            # The reference writes a number the format cannot hold as the
            # text #NUM!, the new writer as that error cell.
            if rc[1] != nc[1] and not (rc[:2] == ("#NUM!", "s") and nc[:2] == ("#NUM!", "e")):
                out.append(f"{name}!{coord}: type: reference {rc[1]!r}, new {nc[1]!r}")
            for what in rc[2]:
                if rc[2][what] != nc[2][what]:
                    out.append(f"{name}!{coord}: {what}: reference {rc[2][what]!r}, new {nc[2][what]!r}")
        for coord in sorted(set(r["links"]) | set(n["links"])):
            rl, nl = r["links"].get(coord), n["links"].get(coord)
            if rl is None or nl is None:
                out.append(f"{name}!{coord}: link only in {'new' if rl is None else 'reference'}")
            elif rl[1] is None:
                # libxlsxwriter cuts a location at '#':
                # the new writer must lead to the sheet the link shows.
                if nl[1] is None or nl[1][0] != n["cells"][coord][0]:
                    out.append(f"{name}!{coord}: link: new {nl[0]!r} does not lead to {n['cells'][coord][0]!r}")
            elif rl[1:] != nl[1:]:
                out.append(f"{name}!{coord}: link: reference {rl[0]!r}, new {nl[0]!r}")
        if unquoted_charts(r["charts"]) != unquoted_charts(n["charts"]):
            out.append(f"{name}: charts: reference {r['charts']!r}, new {n['charts']!r}")
        for key in ("widths", "tab colour", "panes", "autofilter"):
            if r[key] != n[key]:
                out.append(f"{name}: {key}: reference {r[key]!r}, new {n[key]!r}")
    return out


class WriterCase(ImportCase):
    def run_program(self, program, *args, cwd=None, **kwargs):
        done = subprocess.run([program, *args], cwd=cwd or self.dir, capture_output=True, timeout=300, **kwargs)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")

    def both_writers(self, name, data, flags, folder=None):
        """Imports data (bytes) with flags through kovan-report and
        kovan-report-reference; returns the paths of the new and the
        reference workbook."""
        folder = folder or self.dir
        source = os.path.join(folder, name + ".csv")
        if not os.path.exists(source):
            with open(source, "wb") as f:
                f.write(data)
        tag = "".join(flags).replace("-", "") or "plain"
        paths = []
        for program, side in ((CLI, "new"), (REFERENCE_CLI, "ref")):
            out = self.path(f"{name}-{tag}-{side}.xlsx")
            rc, _, err = self.run_program(program, *flags, "-o", out, source, cwd=folder)
            self.assertIn(rc, (0, 1), f"{program} {flags} {name}: {err}")
            self.assertTrue(os.path.exists(out), f"{program} {flags} {name} saved nothing: {err}")
            paths.append(out)
        return paths

    def models(self):
        paths = []
        for program, side in ((MODELS, "new"), (MODELS_REFERENCE, "ref")):
            out = self.path(f"model-{side}.xlsx")
            rc, _, err = self.run_program(program, out)
            self.assertEqual(rc, 0, err)
            paths.append(out)
        return paths

    def sample_copies(self):
        """The sample suites copied into the scratch folder with their
        parameter files, as (name, bytes, folder)."""
        copies = []
        for name, path, folder in sample_inputs():
            target = self.path("in-" + name)
            shutil.copytree(folder, target)
            copies.append((name, None, target))
        return copies


# ----------------------------------------------------------------------
# The same models through both writers
# ----------------------------------------------------------------------

XSTRING_ESCAPE = re.compile(r"_x005F(?=_x[0-9A-Fa-f]{4}_)")


def without_xstring_escape(facts):
    """facts with the new writer's escape of a literal _xHHHH_ undone, which
    the reference writer leaves out (Excel and LibreOffice decode the form,
    openpyxl does not): a sheet named "a _x0041_ b" is that name in both."""
    if isinstance(facts, str):
        return XSTRING_ESCAPE.sub("", facts)
    if isinstance(facts, dict):
        return {without_xstring_escape(k): without_xstring_escape(v) for k, v in facts.items()}
    if isinstance(facts, (list, tuple)):
        return type(facts)(without_xstring_escape(v) for v in facts)
    return facts


class Differential(WriterCase):
    def assertSame(self, new, ref):
        found = differences(read_facts(ref), without_xstring_escape(read_facts(new)))
        if found:
            self.fail(f"{os.path.basename(new)} differs from {os.path.basename(ref)} in {len(found)} places:\n"
                      + "\n".join(found[:40]))

    def test_sample_suites_with_and_without_apply_and_summary(self):
        copies = self.sample_copies()
        if not copies:
            self.skipTest(SAMPLES_MISSING)
        for name, _, folder in copies:
            # Apply and Summary each on and off, over the two suites.
            for flags in ([[], ["-a", "-s"]] if name.endswith("l1") else [["-a"], ["-s"]]):
                with self.subTest(suite=name, flags=flags):
                    self.assertSame(*self.both_writers(name, None, flags, folder))

    def test_hostile_names_and_random_texts(self):
        inputs = [("hostile", hostile_file())] + random_files()
        for name, data in inputs:
            for flags in ([], ["-a", "-s"]):
                with self.subTest(file=name, flags=flags):
                    self.assertSame(*self.both_writers(name, data, flags))

    def test_every_setting_of_the_host(self):
        new, ref = self.models()
        self.assertSame(new, ref)
        # The model's own facts, so that a setting lost by both writers
        # alike is caught too.
        facts = read_facts(new)
        self.assertEqual(facts["sheets"], MODEL_SHEETS)
        self.assertEqual(facts["active"], "Links")
        self.assertEqual(facts["properties"]["title"], 'Title <&> "q" \u00e9')
        self.assertEqual(facts["properties"]["subject"], "Subject Caf\u00e9")
        self.assertEqual(facts["properties"]["creator"], "Author 'a' & b")
        sheets = facts["per sheet"]
        self.assertEqual((sheets["Styles"]["tab colour"], sheets["Values"]["tab colour"]), ("FF0000", "000000"))
        self.assertEqual([sheets[s]["panes"] for s in ("Styles", "Values", "It's data", "Links")],
                         ["B2", "A3", "C1", None])
        self.assertEqual((sheets["Links"]["autofilter"], sheets["It's data"]["autofilter"]), ("A1:B7", "A1:D21"))
        self.assertEqual(set(sheets["Styles"]["widths"]), {"H", "I", "J", "K", "L"})
        cells = sheets["Styles"]["cells"]
        self.assertEqual(cells["B1"][2]["fill"], ("solid", "FF0000"))
        self.assertEqual(cells["A1"][2]["fill"], ("solid", "000000"))
        self.assertEqual(cells["D2"][2]["font colour"], "0000FF")
        self.assertEqual([cells[c][2]["alignment"] for c in ("A4", "B4", "C4", "E4", "F4")],
                         [None, "left", "right", "left", "right"])
        self.assertEqual([cells[f"{c}5"][2]["number format"] for c in "ABCDEF"],
                         ["0.00", "0.0", "0.000000000", '#,##0.0 "<dB> & \'x\'"', "0%", "General"])
        self.assertEqual(cells["E5"][2]["font colour"], "C00000")
        self.assertEqual(cells["A4"][2]["number format"], "General")
        styles = {cells[c][2]["borders"] for c in cells if cells[c][2]["borders"] != PLAIN["borders"]}
        seen = {b[1] for edges in styles for b in edges if b[1]}
        self.assertEqual(seen, {"hair", "thin", "medium", "thick", "dashed", "mediumDashed", "dotted", "double",
                                "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"})
        links = sheets["Links"]["links"]
        expected = {f"A{i + 1}": (name, "A1") for i, name in enumerate(MODEL_SHEETS[3:])}
        expected.update({f"B{i + 1}": (name, "C17") for i, name in enumerate(MODEL_SHEETS[3:])})
        for coord, target in expected.items():
            self.assertEqual(links[coord][1], target, coord)
        # The last title mixes UTF-8 with a Latin-1 byte: all of it is read
        # as Latin-1.
        charts = sheets["Run #2"]["charts"]
        self.assertEqual([c["line"] for c in charts], [True] * 5 + [False] * 2)
        self.assertEqual([c["bars"] for c in charts], [None] * 5 + ["col", "bar"])
        self.assertEqual([c["reversed"] for c in charts], [False] * 6 + [True])
        across = charts.pop()
        self.assertEqual(across["series"], [("'It''s data'!$A$2:$A$21", "'It''s data'!$C$2:$C$21")])
        self.assertEqual(across["fills"], [((None, None), {3: ("C00000", None)})])
        columns = charts.pop()
        self.assertEqual(columns["series"], [("'It''s data'!$A$2:$A$21", "'It''s data'!$C$2:$C$21"),
                                             ("'It''s data'!$A$2:$A$21", "'It''s data'!$D$2:$D$21")])
        self.assertEqual(columns["fills"], [(("A9D08E", "006100"), {}),
                                            ((None, None), {2: ("C00000", "000000"), 6: ("000000", None),
                                                            19: (None, "123456")})])
        self.assertEqual([c["title"] for c in charts], ['All <titles> & "legend" off', None, "Series labelled",
                                                        "=not a formula", "Rows \u00c3\u00a9t\u00c3\u00a9 Caf\u00e9"])
        self.assertEqual([c["legend"] for c in charts], [False, True, True, False, True])
        self.assertEqual([c["major_ticks"] for c in charts], ["none", "cross", "cross", "none", "cross"])
        self.assertEqual([len(c["series"]) for c in charts], [3, 1, 2, 3, 4])
        self.assertEqual(charts[0]["series"][0], ("'It''s data'!$A$2:$A$21", "'It''s data'!$B$2:$B$21"))
        self.assertEqual((charts[0]["category_title"], charts[0]["value_title"]), ("Time(sec)", "Level(dB)"))
        self.assertEqual((charts[1]["category_title"], charts[3]["value_title"]), (None, None))

    def test_numbers_read_back_to_the_last_digit(self):
        new, _ = self.models()
        values = openpyxl.load_workbook(new)["Values"]
        read = [values.cell(row=i + 1, column=1).value for i in range(len(MODEL_NUMBERS))]
        self.assertEqual(read, MODEL_NUMBERS)
        self.assertEqual([values.cell(row=r, column=1).value for r in (14, 15, 16)], ["#NUM!"] * 3)


# ----------------------------------------------------------------------
# The format's schemas
# ----------------------------------------------------------------------

# Which schema checks which part (../shared/ooxml-schemas/README.md). The
# theme is copied unchanged by every writer and docProps/core.xml needs the
# Dublin Core schemas, which are not there: neither is checked.
SCHEMA_OF = [
    (re.compile(r"^xl/(workbook|styles|sharedStrings)\.xml$|^xl/worksheets/sheet[0-9]+\.xml$"), "transitional/sml.xsd"),
    (re.compile(r"^xl/charts/chart[0-9]+\.xml$"), "transitional/dml-chart.xsd"),
    (re.compile(r"^xl/drawings/drawing[0-9]+\.xml$"), "transitional/dml-spreadsheetDrawing.xsd"),
    (re.compile(r"^docProps/app\.xml$"), "transitional/shared-documentPropertiesExtended.xsd"),
    (re.compile(r"^\[Content_Types\]\.xml$"), "opc/opc-contentTypes.xsd"),
    (re.compile(r"(^|/)_rels/[^/]*\.rels$"), "opc/opc-relationships.xsd"),
]
UNCHECKED = re.compile(r"^docProps/core\.xml$|^xl/theme/theme[0-9]+\.xml$")
# On a book of more sheets than this, every part but the numbered ones of
# the sheets, drawings and charts is checked, and of those the first and
# last few and an even spread between: a 1000-sheet book takes minutes.
SHEETS_CHECKED = 40


def numbered_parts_kept(names):
    """The numbers of the sheets, drawings and charts whose parts are
    checked in a package of these part names."""
    count = sum(1 for n in names if re.match(r"^xl/worksheets/sheet[0-9]+\.xml$", n))
    if count <= SHEETS_CHECKED:
        return None
    step = max(1, count // (SHEETS_CHECKED - 10))
    return set(range(1, 6)) | set(range(count - 4, count + 1)) | set(range(1, count + 1, step))


def schema_errors(workbooks, scratch):
    """Validates the parts of every workbook with xmllint, each schema
    loaded once for all of them. Returns the failures as 'book: part: why'."""
    by_schema, errors = {}, []
    for n, book in enumerate(workbooks):
        root = os.path.join(scratch, f"book{n}")
        with zipfile.ZipFile(book) as z:
            names = z.namelist()
            kept = numbered_parts_kept(names)
            for name in names:
                number = re.search(r"(sheet|drawing|chart)([0-9]+)\.xml(\.rels)?$", name)
                if kept is not None and number and int(number.group(2)) not in kept:
                    continue
                if UNCHECKED.search(name):
                    continue
                schema = next((schema for pattern, schema in SCHEMA_OF if pattern.search(name)), None)
                if schema is None:
                    errors.append(f"{book}: {name}: a part no schema here checks")
                    continue
                data = z.read(name)
                if schema == "transitional/sml.xsd":
                    # The published schema leaves out xml:space, which every
                    # writer (Excel's own included) puts on a text that
                    # begins or ends with a blank: the one difference forgiven.
                    data = re.sub(rb'(<t[^>]*?) xml:space="preserve"', rb"\1", data)
                target = os.path.join(root, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(data)
                by_schema.setdefault(schema, []).append((os.path.join(root, name), f"{book}: {name}"))
    for schema, parts in by_schema.items():
        for start in range(0, len(parts), 1000):
            chunk = parts[start:start + 1000]
            done = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", os.path.join(SCHEMAS, schema)]
                                  + [p for p, _ in chunk], capture_output=True, text=True)
            if done.returncode != 0:
                labels = dict(chunk)
                for line in done.stderr.splitlines():
                    if line.endswith((" validates", " fails to validate")):
                        continue
                    path = line.split(":", 1)[0]
                    errors.append(f"{labels[path]}{line[len(path):]}" if path in labels else line)
    return errors


@unittest.skipUnless(os.path.isdir(SCHEMAS), SCHEMAS_MISSING)
class Schema(WriterCase):
    def assertValid(self, workbooks):
        errors = schema_errors(workbooks, self.path("parts"))
        if errors:
            self.fail(f"{len(errors)} schema failures:\n" + "\n".join(errors[:40]))

    def test_workbooks_of_both_writers(self):
        books = list(self.models())
        for name, _, folder in self.sample_copies():
            for flags in ([], ["-a", "-s"]):
                books += self.both_writers(name, None, flags, folder)
        for name, data in [("hostile", hostile_file())] + random_files():
            books += self.both_writers(name, data, ["-a", "-s"])
        self.assertValid(books)

    def test_the_checker_finds_a_misplaced_element(self):
        # A sheet whose sheetViews follow its sheetData, as a writer that
        # ignores the schema's sequence would put them, and a relationship
        # without its Id: both must fail.
        good, _ = self.models()
        bad = self.path("bad.xlsx")
        with zipfile.ZipFile(good) as z, zipfile.ZipFile(bad, "w") as out:
            for item in z.infolist():
                data = z.read(item)
                if item.filename == "xl/worksheets/sheet1.xml":
                    views = re.search(rb"<sheetViews>.*?</sheetViews>", data, re.S).group(0)
                    data = data.replace(views, b"").replace(b"</sheetData>", b"</sheetData>" + views)
                if item.filename == "_rels/.rels":
                    data = data.replace(b' Id="rId1"', b"", 1)
                out.writestr(item, data)
        errors = schema_errors([bad], self.path("parts"))
        self.assertTrue(any("sheet1.xml" in e for e in errors), errors)
        self.assertTrue(any(".rels" in e for e in errors), errors)

    def test_workbooks_the_suites_read(self):
        # Every workbook the other end-to-end suites read back, kept by
        # their common read-back when KOVAN_KEEP_WORKBOOKS names a folder
        # (CTest sets it, and runs this after them).
        books = sorted(os.path.join(KEEP_WORKBOOKS, n) for n in os.listdir(KEEP_WORKBOOKS)
                       if n.endswith(".xlsx")) if KEEP_WORKBOOKS and os.path.isdir(KEEP_WORKBOOKS) else []
        if not books:
            self.skipTest("no workbooks kept from the other suites (KOVAN_KEEP_WORKBOOKS unset or empty)")
        self.assertValid(books)


# ----------------------------------------------------------------------
# Other readers
# ----------------------------------------------------------------------

ESCAPE = re.compile(r"_x[0-9A-Fa-f]{4}_")
READERS_MISSING = [tool for tool in ("soffice", "ssconvert", "xlsx2csv", "pdftotext") if not shutil.which(tool)]


def plain_text(text):
    """A text as every reader shows it: the format's _xHHHH_ escapes of
    control characters and the control characters themselves left out (some
    readers decode them, some drop them, some keep the escape)."""
    return "".join(c for c in ESCAPE.sub("", text) if c >= " " or c in "\t\n")


def csv_rows(path):
    import csv
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def shown_in_format(cell):
    """A number as its fixed-decimal or percentage number format shows it
    ("0.00", "0%"), which some readers print in place of the value; None
    for other formats."""
    match = re.fullmatch(r"0(?:\.(0+))?(%?)", cell.number_format)
    if not match or not isinstance(cell.value, (int, float)):
        return None
    value = cell.value * (100 if match.group(2) else 1)
    return f"{value:.{len(match.group(1) or '')}f}{match.group(2)}"


def value_differences(ws, rows, reader):
    """Where a reader's CSV rows of a sheet differ from openpyxl's values of
    it: numbers within the digits a reader prints or as their number format
    shows them, texts equal; formulas are left out (readers show their
    results)."""
    out = []
    width = max([len(r) for r in rows] + [ws.max_column])
    for r in range(1, max(len(rows), ws.max_row) + 1):
        for c in range(1, width + 1):
            cell = ws.cell(row=r, column=c)
            if cell.data_type == "f":
                continue
            got = rows[r - 1][c - 1] if r <= len(rows) and c <= len(rows[r - 1]) else ""
            want = cell.value
            if isinstance(want, (int, float)) and got == shown_in_format(cell):
                continue
            if isinstance(want, (int, float)):
                try:
                    number = float(got)
                except ValueError:
                    number = None
                if number is None or not (number == want or math.isclose(number, want, rel_tol=1e-13)):
                    out.append(f"{reader}: {ws.title}!{cell.coordinate}: {got!r}, openpyxl {want!r}")
            elif plain_text(want or "") != plain_text(got):
                out.append(f"{reader}: {ws.title}!{cell.coordinate}: {got!r}, openpyxl {want!r}")
    return out


@unittest.skipIf(READERS_MISSING, f"readers not installed: {' '.join(READERS_MISSING)}")
class Readers(LibreOfficeProfile, WriterCase):
    """The shipped writer's workbooks read by LibreOffice, Gnumeric and
    xlsx2csv with the values openpyxl reads from them."""

    def workbooks(self):
        books = [self.models()[0]]
        for name, _, folder in self.sample_copies():
            books.append(self.both_writers(name, None, ["-a", "-s"], folder)[0])
        books.append(self.both_writers("hostile", hostile_file(), ["-a", "-s"])[0])
        return books

    def soffice(self, target, outdir, *books):
        done = soffice(target, outdir, books, self.profile)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_every_reader_reads_the_values(self):
        books = self.workbooks()
        self.soffice(CSV_EVERY_SHEET, self.path("lo"), *books)
        problems = []
        for book in books:
            wb = openpyxl.load_workbook(book)
            stem = os.path.basename(book)[:-5]
            outputs = {"LibreOffice": lambda n, ws: self.path(f"lo/{stem}-{ws.title}.csv")}
            done = subprocess.run(["ssconvert", "-S", book, self.path(f"ss-{stem}-%n.csv")], capture_output=True,
                                  text=True, timeout=300)
            self.assertEqual(done.returncode, 0, f"ssconvert {book}: {done.stderr}")
            # Gnumeric names what it does not expect where it is (a chart
            # point's invertIfNegative and bubble3D were such).
            self.assertNotIn("Unexpected element", done.stderr, book)
            outputs["ssconvert"] = lambda n, ws: self.path(f"ss-{stem}-{n}.csv")
            done = subprocess.run(["xlsx2csv", "-a", book, self.path(f"x2-{stem}")], capture_output=True,
                                  text=True, timeout=300)
            self.assertEqual(done.returncode, 0, f"xlsx2csv {book}: {done.stderr}")
            outputs["xlsx2csv"] = lambda n, ws: self.path(f"x2-{stem}/{ws.title}.csv")
            for reader, csv_of in outputs.items():
                for n, ws in enumerate(wb.worksheets):
                    path = csv_of(n, ws)
                    if not os.path.exists(path):
                        problems.append(f"{reader}: {stem}: no sheet {ws.title!r}")
                        continue
                    problems += value_differences(ws, csv_rows(path), reader)
        self.assertEqual(problems[:40], [])

    def test_libreoffice_keeps_every_sheet_name_and_its_chart(self):
        # Names LibreOffice read as something else in a reference left bare
        # (.dot) or decoded (a literal _x0041_): each sheet keeps its name,
        # and each chart the data of its sheet.
        names = ["2Aa _x0041_ name", ".dot", "R2D2", "RC123Test", "C1_FOO"]
        self.write("misread.csv", result_file(1, [record(1, "G.168(2007) " + n, levels(20)) for n in names]))
        rc, _, err = self.run_program(CLI, "-o", "misread.xlsx", "misread.csv")
        self.assertEqual(rc, 0, err)
        self.soffice("ods", self.path("ods"), self.path("misread.xlsx"))
        referenced, titles = [], []
        with zipfile.ZipFile(self.path("ods/misread.ods")) as z:
            content = z.read("content.xml").decode()
            tables = re.findall(r'<table:table table:name="([^"]*)"', content)
            for member in z.namelist():
                if re.fullmatch(r"Object [0-9]+/content\.xml", member):
                    chart = z.read(member).decode()
                    titles += re.findall(r"<chart:title[^>]*>.*?<text:p>([^<]*)", chart)
                    found = re.search(r'<chart:plot-area[^>]*table:cell-range-address="([^"]*)"', chart)
                    if found:
                        sheet = found.group(1).replace("&apos;", "'").split(":")[0].rsplit(".", 1)[0]
                        referenced.append(sheet[1:-1] if sheet.startswith("'") else sheet)
        self.assertEqual(tables, names)
        self.assertEqual(sorted(referenced), sorted(names))
        # The text of a cell and of a chart's title shows the form as it is.
        self.assertIn("<text:p>G.168(2007) 2Aa _x0041_ name</text:p>", content)
        self.assertIn("G.168(2007) 2Aa _x0041_ name", titles)

    def test_libreoffice_prints_the_charts(self):
        new, _ = self.models()
        self.soffice("pdf", self.path("pdf"), new)
        done = subprocess.run(["pdftotext", self.path("pdf/model-new.pdf"), "-"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        text = " ".join(done.stdout.split())
        for title in ('All <titles> & "legend" off', "Series labelled", "=not a formula", "Time(sec)", "Level(dB)"):
            self.assertIn(title, text)


# ----------------------------------------------------------------------
# Faults: a full disk, a full /tmp, a file-size and a memory limit
# ----------------------------------------------------------------------

def private_namespace():
    """(the unshare command, the script's first line) that give a mount
    namespace whose mounts stay in it, or (None, why not). The usual way
    makes every mount private first; in a chroot, whose root is no mount
    point, that fails, and the namespace is taken as it is when no mount of
    this system propagates anywhere (none is "shared" in mountinfo)."""
    if os.geteuid() != 0:
        return None, "the fault tests mount a tmpfs: they run as root"
    if not shutil.which("unshare"):
        return None, "unshare (util-linux) is not installed"
    probe = "mount -t tmpfs tmpfs /mnt"
    done = subprocess.run(["unshare", "-m", "sh", "-c", "mount --make-rprivate / && " + probe],
                          capture_output=True, text=True)
    if done.returncode == 0:
        return ["unshare", "-m"], "mount --make-rprivate /\n"
    with open("/proc/self/mountinfo") as f:
        if " shared:" in f.read():
            return None, f"unshare -m is not permitted here: {done.stderr.strip()}"
    unchanged = ["unshare", "-m", "--propagation", "unchanged"]
    done = subprocess.run(unchanged + ["sh", "-c", probe], capture_output=True, text=True)
    if done.returncode == 0:
        return unchanged, ""
    return None, f"unshare -m is not permitted here: {done.stderr.strip()}"


UNSHARE, NAMESPACE_PRELUDE = private_namespace()
NAMESPACE_REFUSED = None if UNSHARE else NAMESPACE_PRELUDE
# One result file whose workbook is far larger than the small file systems
# and limits below: 40 runs of 693 samples, some 400 KB.
BIG = result_file(1, [record(1, f"G.168(2007) 3C - run {i}", levels(693)) for i in range(40)])
GOOD = result_file(1, [record(1, "G.168(2007) 2Aa - good", levels(20))])


class Faults(WriterCase):
    """Outside /tmp (a test hides /tmp), with TMPDIR pointing at an empty
    folder that must stay empty: nothing is written outside the target's
    folder."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kovan-faults-", dir=BUILD)
        self.tmpdir = self.path("tmpdir")
        os.mkdir(self.tmpdir)
        self.env = dict(os.environ, TMPDIR=self.tmpdir)

    def tearDown(self):
        self.assertEqual(os.listdir(self.tmpdir), [], "files left in TMPDIR")
        super().tearDown()

    def good_workbook(self, folder):
        """A valid workbook good.xlsx in folder; returns its bytes."""
        self.write("good.csv", GOOD)
        rc, _, err = self.run_program(CLI, "-o", os.path.join(folder, "good.xlsx"), "good.csv", env=self.env)
        self.assertEqual(rc, 0, err)
        with open(os.path.join(folder, "good.xlsx"), "rb") as f:
            return f.read()

    def in_namespace(self, script):
        """Runs a shell script in a mount namespace of its own; returns its
        exit status, standard output and error."""
        done = subprocess.run(UNSHARE + ["sh", "-ec", NAMESPACE_PRELUDE + script],
                              cwd=self.dir, capture_output=True, timeout=600, env=self.env)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")

    @unittest.skipIf(NAMESPACE_REFUSED, NAMESPACE_REFUSED)
    def test_a_full_target_folder_keeps_the_old_workbook(self):
        full = self.path("full")
        os.mkdir(full)
        self.write("big.csv", BIG)
        self.good_workbook(self.dir)
        target = os.path.join(full, "good.xlsx")
        # In the namespace the tmpfs holds good.xlsx and room for little
        # more; the listing and the old bytes are taken before it goes.
        rc, out, err = self.in_namespace(
            f"mount -t tmpfs -o size=128k tmpfs '{full}'\n"
            f"cp good.xlsx '{full}/'\n"
            f"set +e\n'{CLI}' -a -o '{target}' big.csv\necho \"rc=$?\"\n"
            f"ls -A '{full}'\ncmp good.xlsx '{target}' && echo same\n")
        self.assertEqual(rc, 0, err)
        lines = out.split()
        self.assertEqual(lines[0], "rc=1", out + err)
        self.assertIn(f"Cannot save the workbook as {target}: No space left on device", err.strip().splitlines())
        self.assertEqual(lines[1:], ["good.xlsx", "same"], "the old workbook must stay, alone and unchanged")

    @unittest.skipIf(NAMESPACE_REFUSED, NAMESPACE_REFUSED)
    def test_a_full_tmp_does_not_matter(self):
        self.write("big.csv", BIG)
        good = self.good_workbook(self.dir)
        # The program and this folder may lie under /tmp themselves (a
        # checkout there): a copy of the program and the folder are reached
        # through /mnt, which the full /tmp does not hide.
        rc, out, err = self.in_namespace(
            "mount -t tmpfs tmpfs /mnt\n"
            "mkdir /mnt/bin /mnt/work\n"
            f"cp '{CLI}' /mnt/bin/kovan-report\n"
            "mount --bind . /mnt/work\n"
            "cd /mnt/work\n"
            "mount -t tmpfs -o size=1m tmpfs /tmp\n"
            "dd if=/dev/zero of=/tmp/fill bs=4k 2>/dev/null || true\n"
            "ls -A /tmp > tmp-before\n"
            "set +e\nTMPDIR=/tmp /mnt/bin/kovan-report -a -o good.xlsx big.csv\necho \"rc=$?\"\n"
            "ls -A /tmp > tmp-after\n")
        self.assertEqual(out.split(), ["rc=0"], err)
        with open(self.path("tmp-before")) as before, open(self.path("tmp-after")) as after:
            self.assertEqual(after.read(), before.read(), "the import wrote into /tmp")
        with open(self.path("good.xlsx"), "rb") as f:
            self.assertNotEqual(f.read(), good)
        # Complete: what the reference writer saves of the same file.
        rc, _, err = self.run_program(REFERENCE_CLI, "-a", "-o", "ref.xlsx", "big.csv", env=self.env)
        self.assertEqual(rc, 0, err)
        self.assertEqual(differences(read_facts(self.path("ref.xlsx")), read_facts(self.path("good.xlsx"))), [])
        self.assertEqual(len(openpyxl.load_workbook(self.path("good.xlsx")).worksheets), 40)

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    @unittest.skipIf(sanitized_build(), "LeakSanitizer does not run under strace")
    def test_no_file_is_made_outside_the_target_folder(self):
        # Every file, folder, link or rename the import makes, as the kernel
        # saw it (strace -y resolves each descriptor to its path), lies in
        # the folder of the workbook.
        self.write("big.csv", BIG)
        out = self.path("out")
        os.mkdir(out)
        rc, _, err = self.run_program(
            "strace", "-f", "-y", "-o", self.path("trace"), "-e",
            "trace=open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat",
            CLI, "-a", "-s", "-o", os.path.join(out, "big.xlsx"), "big.csv", env=self.env)
        self.assertEqual(rc, 0, err)
        made = []
        with open(self.path("trace"), encoding="latin-1") as f:
            for line in f:
                if re.search(r"= -1 |resumed>|unfinished", line):
                    continue
                if re.search(r"\bopen(at)?\(|\bcreat\(", line):
                    if "O_CREAT" in line or "O_TMPFILE" in line or "creat(" in line:
                        made += re.findall(r"= [0-9]+<([^>]*)>", line)
                elif re.search(r"\b(mkdir|rename|link|symlink)", line):
                    paths = [os.path.join(d, n) if n else d
                             for d, n in re.findall(r'(?:AT_FDCWD|[0-9]+)<([^>]*)>, "([^"]*)"', line)]
                    paths += [p for p in re.findall(r'\("(/[^"]*)"', line)]
                    made += paths[-1:]
        self.assertTrue(made, "the trace shows no file made at all")
        outside = [p for p in made if os.path.dirname(p.split(" (deleted)")[0]) != out]
        self.assertEqual(outside[:10], [], f"{len(outside)} files made outside {out}")

    def test_a_file_size_limit_is_file_too_large(self):
        # The signal a write beyond the limit raises is left at its default
        # (the program must ignore it itself).
        import resource
        self.write("big.csv", BIG)

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, 100 * 1024))

        rc, out, err = self.run_program(CLI, "-a", "big.csv", preexec_fn=limit, env=self.env)
        self.assertEqual(rc, 1, out + err)
        self.assertIn("Cannot save the workbook as " + self.path("big.xlsx") + ": File too large",
                      err.strip().splitlines())
        self.assertEqual(sorted(os.listdir(self.dir)), ["big.csv", "tmpdir"])

    @unittest.skipIf(sanitized_build(), "an address-space limit leaves no room for AddressSanitizer")
    def test_a_memory_limit_fails_cleanly_or_saves(self):
        import resource
        done = subprocess.run([BENCH, "generate", "1000", "2", self.path("long.csv")], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        # Below some 90 MB the model itself does not fit (the host's own
        # allocation fails before the save): these limits hit the writer.
        for kib in (100000, 150000, 200000, 300000):
            with self.subTest(limit_kib=kib):
                def limit():
                    resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))

                rc, out, err = self.run_program(CLI, "-a", "-q", "-o", "long.xlsx", "long.csv", preexec_fn=limit,
                                                env=self.env)
                self.assertIn(rc, (0, 1), f"exit {rc} (a signal when negative): {err[-2000:]}")
                if rc == 1:
                    self.assertIn("out of memory", err)
                    self.assertNotIn("[ERROR]", err)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["long.csv", "tmpdir"])
                else:
                    with zipfile.ZipFile(self.path("long.xlsx")) as z:
                        self.assertIsNone(z.testzip())
                        self.assertIn("xl/worksheets/sheet1000.xml", z.namelist())
                    os.unlink(self.path("long.xlsx"))

    @unittest.skipIf(sanitized_build(), "an address-space limit leaves no room for AddressSanitizer")
    def test_many_writer_threads_under_a_memory_limit_go_on_with_fewer(self):
        # As many writer threads as a 64-core machine starts, under limits
        # that hold the model and a few threads but not 64 of them: the
        # threads that run out hand their sheets back, and the save
        # completes with the others.
        import resource
        done = subprocess.run([BENCH, "generate", "1000", "2", self.path("long.csv")], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        env = dict(self.env, KOVAN_WRITER_THREADS="64")
        for kib in (160000, 200000):
            with self.subTest(limit_kib=kib):
                def limit():
                    resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))

                rc, out, err = self.run_program(CLI, "-a", "-q", "-o", "long.xlsx", "long.csv", preexec_fn=limit,
                                                env=env)
                self.assertEqual(rc, 0, err[-2000:])
                with zipfile.ZipFile(self.path("long.xlsx")) as z:
                    self.assertIsNone(z.testzip())
                    self.assertIn("xl/worksheets/sheet1000.xml", z.namelist())
                os.unlink(self.path("long.xlsx"))


if __name__ == "__main__":
    unittest.main()
