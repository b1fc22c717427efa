/*
 * The parts of the .xlsx writer one by one: per part family (package,
 * styles, worksheet and shared strings, drawing, chart) a table of model
 * fragments and the XML each must give, rendered straight from the model
 * without a save. Also the XML emitter's escaping, and the rules that
 * readers are strict about: every sheet name quoted in references, a
 * literal _xHHHH_ escaped in SpreadsheetML texts, non-finite numbers as
 * error cells, chart points without the elements Gnumeric warns about.
 */
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/xlsx_parts.h"
#include "platform/workbook/xlsx_xml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace workbook_host;

/* ----------------------------------------------------------------------
 * Model fragments
 * ---------------------------------------------------------------------- */

namespace {
/* A workbook made straight in the model. Room for a few sheets is kept
   from the start, so that a sheet a case holds stays where it is while
   the case adds another. */
struct Model {
    // The model under test. A Plan points back to it (runCases reads plan.book), so the Model has
    // to outlive any plan made from it.
    Workbook book;
    // Settings of the save rather than of the workbook. The file-name formula case sets savedPath
    // here, since the text that formula caches is known just when a path is given.
    WriteOptions options;

    // Pushes the plain style first so that index 0 always exists: put() gives style 0 to a cell by
    // default, and the styles a case pushes itself start at 1. The reserve of 16 is what keeps the
    // references returned by sheet() valid; a seventeenth sheet would move them.
    Model()
    {
        book.styles.push_back(Style());
        book.sheets.reserve(16);
    }

    // Appends an empty sheet and returns a reference into book.sheets. The id is the sheet's slot
    // in sheetIndex, and that slot holds its position in sheets. Both lists grow together here, so
    // the second sheet gets id 1 and sheetIndex becomes {0, 1}. Charts, links and activeSheet
    // refer to a sheet by this id, not by its address.
    Sheet &sheet(const char *name)
    {
        Sheet s;
        s.id = (int)book.sheetIndex.size();
        s.name = name;
        // Must run before the sheet itself is pushed: the size of sheets is at this moment the
        // position the new sheet is about to take.
        book.sheetIndex.push_back((int)book.sheets.size());
        book.sheets.push_back(s);
        return book.sheets.back();
    }

    // Appends a shared string and returns its index, which put() then takes as the value of a
    // CELL_TEXT cell. Equal texts are not looked up, so adding one twice gives two entries. Having
    // any text at all also decides whether the package lists a shared strings part.
    uint32_t text(const std::string &t)
    {
        book.texts.push_back(t);
        return (uint32_t)book.texts.size() - 1;
    }

    /* A cell of kind and value (a number, or an index) at row, column. */
    static void put(Sheet &s, int row, int column, uint8_t kind, double value, uint16_t style = 0)
    {
        // Makes the columns up to this one exist. The resize may move the Column objects, so the
        // reference below is taken after it.
        if ((int)s.columns.size() <= column)
            s.columns.resize(column + 1);
        Column &c = s.columns[column];
        // The three arrays of a column are kept the same length, since a row indexes them
        // together. Rows skipped on the way are filled as CELL_EMPTY: a first put at row 4 leaves
        // rows 0 to 3 empty. Columns need not be equally long, and a column to the left of the one
        // written may have no rows.
        if ((int)c.kind.size() <= row) {
            c.kind.resize(row + 1, CELL_EMPTY);
            c.value.resize(row + 1, 0);
            c.style.resize(row + 1, 0);
        }
        // A second put on the same cell replaces kind, value and style together. The case with
        // text categories relies on this to turn a number from the data helper into a text.
        c.kind[row] = kind;
        c.value[row] = value;
        c.style[row] = style;
    }

    /* A line chart on sheet `on` of the columns A (categories) and B:C of
       sheet `data`, rows 1 to rows. */
    static Chart &chart(Sheet &on, const Sheet &data, int rows, int gallery = ExRConst_GalleryLine)
    {
        // The chart is built as a local and then copied into the sheet's list. The returned
        // reference points into that list, so adding a further chart to the same sheet can
        // invalidate it; callers finish with one chart before they make the next.
        Chart c;
        // Without this flag the chart counts as made but never set up and is left out of the
        // package; the content types case turns it off again to show that.
        c.configured = true;
        // Position and size are in points. At 96 pixels to 72 points this is 336 pixels across and
        // 192 down, with a size of 576 by 384 pixels, the figures the anchor cases below are
        // worked out from.
        c.left = 252;
        c.top = 144;
        c.width = 432;
        c.height = 288;
        // The data sheet is held by id, so it may be the sheet the chart sits on or another one,
        // and no pointer between sheets is kept.
        c.dataSheet = data.id;
        // First row, first column, last row, last column, 0-based and inclusive. With rows = 3
        // this is {0, 0, 2, 2}, the block A1:C3.
        c.source = {0, 0, rows - 1, 2};
        // Columns A, B and C. With one line of category labels set below, A supplies the
        // categories, B becomes series 0 and C series 1, which is how the fills of the chart cases
        // number them.
        c.lines = {0, 1, 2};
        c.gallery = gallery;
        c.plotBy = ExRConst_Columns;
        c.categoryLabels = 1;
        on.charts.push_back(c);
        return on.charts.back();
    }
};

/* One row of a part's table: the model fragment, the element of the part
   to look at (its first occurrence, whole) and what it must be. */
struct Case {
    // Names the case in failure messages through SCOPED_TRACE.
    const char *what;
    // Fills a fresh Model. Some builders refer by index to a style they push afterwards; this
    // works because the plan is made after the builder has returned.
    std::function<void(Model &)> build;
    // Tag name with its prefix but without brackets. For a tag that repeats, such as c:ser, just
    // one element is compared, here the first series.
    const char *element;
    // Compared byte for byte, so attribute order and the spelling of numbers count as well. A case
    // that wants the element absent expects the text "<no tag>" that elementOf gives for it.
    const char *expected;
};
} // namespace

/* The first element `tag` of xml, start to end (or the empty element). */
static std::string elementOf(const std::string &xml, const std::string &tag)
{
    // The character after the name is part of the search, so that looking for "c" does not stop at
    // "<cols" or "<cellXfs". The three spellings, bare, with attributes and empty, are tried in
    // turn over the whole text.
    size_t start = xml.find("<" + tag + ">");
    if (start == std::string::npos)
        start = xml.find("<" + tag + " ");
    if (start == std::string::npos)
        start = xml.find("<" + tag + "/");
    // Returned as a text instead of failing, so that a case can expect absence and an unexpected
    // absence shows up readably in the comparison.
    if (start == std::string::npos)
        return "<no " + tag + ">";
    // The next '>' does end the tag, because the emitter writes a '>' inside an attribute value as
    // &gt;.
    size_t open = xml.find('>', start);
    // A slash just before the '>' marks an empty element, which has no closing tag to look for.
    if (xml[open - 1] == '/')
        return xml.substr(start, open + 1 - start);
    std::string close = "</" + tag + ">";
    // Takes the nearest closing tag, which is the right one as long as the element does not
    // contain another of its own name.
    size_t end = xml.find(close, start);
    return end == std::string::npos ? "<unclosed " + tag + ">" : xml.substr(start, end + close.size() - start);
}

/* Runs a part's table: each fragment built, planned and rendered by render. */
static void runCases(const std::vector<Case> &cases,
                     const std::function<void(const Plan &, std::string &)> &render)
{
    // A new Model for each case keeps the styles, texts and sheet ids of one case out of the next,
    // so the indexes in the expected XML can be counted from the case's own builder.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Model model;
        c.build(model);
        // Past 16 sheets the list would have been moved and references held by the builder would
        // be stale. The assertion returns from runCases, so the remaining cases of the table are
        // then skipped while the calling test goes on.
        ASSERT_LE(model.book.sheets.size(), 16u);
        // The plan is made once the model is complete and before anything is rendered. It is
        // declared after the model and so is destroyed before it, which its pointers into the book
        // require.
        Plan plan = planWorkbook(model.book, model.options);
        std::string xml;
        render(plan, xml);
        // With a start position of 0, rfind can match at the very beginning and nowhere else,
        // which makes this a test that the part starts with the declaration.
        EXPECT_EQ(xml.rfind(XML_DECLARATION, 0), 0u);
        EXPECT_EQ(elementOf(xml, c.element), c.expected);
    }
}

/* ----------------------------------------------------------------------
 * The emitter
 * ---------------------------------------------------------------------- */

TEST(XmlEmitter, EscapesWhatItIsGivenAsItsPlaceNeeds)
{
    // The flags add rules to the basic escaping. XML_ATTRIBUTE also escapes the double quote and
    // writes tab, line feed and carriage return as character references, because an XML reader
    // would otherwise turn them into blanks. XML_XSTRING protects a literal _xHHHH_ with exactly
    // four hex digits, in either letter case; near misses such as _x004_ and _x00G1_ stay as they
    // are.
    struct {
        const char *text;
        int flags;
        const char *written;
    } cases[] = {
        {"a&b<c>\"d'", 0, "a&amp;b&lt;c&gt;\"d'"},
        {"a&b<c>\"d'", XML_ATTRIBUTE, "a&amp;b&lt;c&gt;&quot;d'"},
        {"tab\tlf\ncr\r", XML_ATTRIBUTE, "tab&#9;lf&#10;cr&#13;"},
        {"bell\x07!", 0, "bell!"},
        {"_x0041_", 0, "_x0041_"},
        {"_x0041_", XML_XSTRING, "_x005F_x0041_"},
        {"a _x00e9_ b _xABCD_", XML_XSTRING | XML_ATTRIBUTE, "a _x005F_x00e9_ b _x005F_xABCD_"},
        {"_x004_ _x00G1_ _x0041 x0041_", XML_XSTRING, "_x004_ _x00G1_ _x0041 x0041_"},
        /* Overlapping forms: each is escaped, so that decoding gives the text back. */
        {"_x005F_x0041_", XML_XSTRING, "_x005F_x005F_x005F_x0041_"},
    };
    // The overlapping case traced: in _x005F_x0041_ the underscore that closes the first form also
    // opens the second, so _x005F goes in before both. A reader decodes the first _x005F_ to an
    // underscore, keeps x005F, decodes the next one to an underscore and keeps x0041_, which is
    // the original text again.
    for (const auto &c : cases) {
        // appendXmlString adds to the end of the string it is given, so each case needs an empty
        // one.
        std::string out;
        appendXmlString(out, c.text, c.flags);
        EXPECT_EQ(out, c.written) << c.text;
    }
    std::string out;
    // The XML_XSTRING given here holds for attribute values and element texts alike. The writer
    // adds the attribute rules by itself, which is why the '<' and the quote in t come out escaped
    // without a flag in the call.
    XmlWriter x(out, XML_XSTRING);
    // Integers, texts and doubles can stand in one attribute list and are written in the order
    // given. The double must come out as the short 0.1, not with the digits of its binary value.
    x.start("a", {{"n", 2}, {"t", "x<\"_x0001_"}, {"d", 0.1}});
    x.empty("b");
    x.element("c", "1 < 2 _x0020_");
    // value() is the short form for an empty element with a single val attribute, the shape most
    // chart settings take.
    x.value("d", "v");
    x.end("a");
    EXPECT_EQ(out, "<a n=\"2\" t=\"x&lt;&quot;_x005F_x0001_\" d=\"0.1\"><b/><c>1 &lt; 2 _x005F_x0020_</c>"
                   "<d val=\"v\"/></a>");
}

// The prefix is built without asking whether the name needs quotes: apostrophes are doubled,
// quotes are set around the result and '!' follows. A name of two apostrophes therefore gives four
// doubled ones plus the two quotes, six in a row. Plain names such as Sheet1 are quoted too, which
// spares the writer the rules by which names like R2D2 or RC123Test read as cell references.
TEST(XmlEmitter, QuotesEverySheetNameInAReference)
{
    struct {
        const char *name, *prefix;
    } cases[] = {
        {"Sheet1", "'Sheet1'!"}, {"Summary", "'Summary'!"}, {"RC123Test", "'RC123Test'!"}, {"R2D2", "'R2D2'!"},
        {"C1_FOO", "'C1_FOO'!"}, {".dot", "'.dot'!"},       {"It's", "'It''s'!"},          {"''", "''''''!"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sheetPrefix(c.name), c.prefix) << c.name;
}

/* ----------------------------------------------------------------------
 * The package
 * ---------------------------------------------------------------------- */

TEST(PackageParts, WorkbookSheetsAndDefinedNames)
{
    // Sheets are numbered in three ways in this part: sheetId counts from 1, r:id names the
    // relationship, and localSheetId and activeTab count positions from 0. The cases with two or
    // more sheets are there to keep these apart.
    std::vector<Case> cases = {
        {"a sheet name with a literal escape keeps it", [](Model &m) { m.sheet("2Aa _x0041_ name"); }, "sheets",
         "<sheets><sheet name=\"2Aa _x005F_x0041_ name\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"},
        {"names that read as references are quoted in the print titles",
         [](Model &m) {
             for (const char *name : {"RC123Test", "R2D2", "C1_FOO", ".dot"}) {
                 Sheet &s = m.sheet(name);
                 // Title rows are 0-based and inclusive in the model and 1-based in the file, so
                 // rows 0 to 1 become $1:$2.
                 s.page.titleFirstRow = 0;
                 s.page.titleLastRow = 1;
             }
         },
         "definedNames",
         "<definedNames><definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">'RC123Test'!$1:$2</definedName>"
         "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"1\">'R2D2'!$1:$2</definedName>"
         "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"2\">'C1_FOO'!$1:$2</definedName>"
         "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"3\">'.dot'!$1:$2</definedName></definedNames>"},
        {"an autofilter's name, quoted and escaped",
         [](Model &m) {
             // An unfiltered sheet comes first so that the filter's name must carry localSheetId
             // 1; with a single sheet a constant 0 would pass as well.
             m.sheet("Plain");
             Sheet &s = m.sheet("It's _x0041_");
             s.hasAutoFilter = true;
             // Rows 0 to 6 and columns 0 to 1 give $A$1:$B$7. The sheet name goes through two
             // steps on its way there: the apostrophe is doubled for the formula, then the literal
             // _x0041_ is escaped for the file.
             s.autoFilter = {0, 0, 6, 1};
         },
         "definedNames",
         "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"1\" hidden=\"1\">"
         "'It''s _x005F_x0041_'!$A$1:$B$7</definedName></definedNames>"},
        {"a print area between the autofilter's name and the print titles",
         [](Model &m) {
             Sheet &s = m.sheet("Run #1");
             s.hasAutoFilter = true;
             s.autoFilter = {0, 0, 6, 1};
             // Last row 39 and last column 9 are row 40 and column J, hence $A$1:$J$40. The
             // expected text also fixes the order of the three names within a sheet: filter, print
             // area, print titles.
             s.page.printArea = {0, 0, 39, 9};
             // The same first and last row is one title row, written as the range $1:$1 and not as
             // a single reference.
             s.page.titleFirstRow = s.page.titleLastRow = 0;
         },
         "definedNames",
         "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">"
         "'Run #1'!$A$1:$B$7</definedName><definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">"
         "'Run #1'!$A$1:$J$40</definedName><definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">"
         "'Run #1'!$1:$1</definedName></definedNames>"},
        {"no names, no element", [](Model &m) { m.sheet("Sheet1"); }, "definedNames", "<no definedNames>"},
        {"the active sheet",
         [](Model &m) {
             m.sheet("a");
             // activeSheet takes a sheet id while activeTab in the file is a position among the
             // tabs; in a model built here the two are the same number.
             m.book.activeSheet = m.sheet("b").id;
         },
         "bookViews", "<bookViews><workbookView activeTab=\"1\"/></bookViews>"},
    };
    runCases(cases, [](const Plan &plan, std::string &x) { renderWorkbook(plan, x); });
}

TEST(PackageParts, ContentTypesRelationshipsAndProperties)
{
    // Gives one sheet with two charts, one of them not configured, and one sheet with nothing on
    // it. The result must list a single drawing and a single chart, and still a worksheet part for
    // the empty sheet.
    auto withChart = [](Model &m) {
        Sheet &data = m.sheet("Data");
        m.sheet("Empty");
        Model::chart(data, data, 3);
        // The returned reference is used at once and not kept, so it does not matter that this
        // second chart may have moved the first.
        Model::chart(data, data, 3).configured = false; /* made, never set up: not written */
    };
    // The whole list is compared, so the order is tested too: the fixed parts, then sheet by sheet
    // the worksheet followed by its drawing and charts. No shared strings appear because the model
    // has no texts.
    std::vector<Case> types = {
        {"a sheet with a chart", withChart, "Types",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/docProps/app.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
         "<Override PartName=\"/docProps/core.xml\" "
         "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
         "<Override PartName=\"/xl/theme/theme1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
         "<Override PartName=\"/xl/drawings/drawing1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>"
         "<Override PartName=\"/xl/charts/chart1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
    };
    runCases(types, [](const Plan &plan, std::string &x) { renderContentTypes(plan, x); });
    // The sheets take the first relationship ids, so that sheet n is rIdn as the workbook part
    // names it; theme, styles and shared strings are numbered after them.
    std::vector<Case> relationships = {
        {"the workbook's, shared strings last",
         [](Model &m) {
             m.sheet("a");
             // No cell uses this text. Its presence in the book is enough for the shared strings
             // relationship to be written.
             m.text("t");
         },
         "Relationships",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" REL_TYPE "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"" REL_TYPE "theme\" Target=\"theme/theme1.xml\"/>"
         "<Relationship Id=\"rId3\" Type=\"" REL_TYPE "styles\" Target=\"styles.xml\"/>"
         "<Relationship Id=\"rId4\" Type=\"" REL_TYPE "sharedStrings\" Target=\"sharedStrings.xml\"/>"
         "</Relationships>"},
    };
    runCases(relationships, [](const Plan &plan, std::string &x) { renderWorkbookRelationships(plan, x); });
    std::vector<Case> properties = {
        {"sheet names in the titles of parts",
         [](Model &m) {
             m.sheet("R&D");
             m.sheet("b");
         },
         "TitlesOfParts",
         "<TitlesOfParts><vt:vector size=\"2\" baseType=\"lpstr\"><vt:lpstr>R&amp;D</vt:lpstr>"
         "<vt:lpstr>b</vt:lpstr></vt:vector></TitlesOfParts>"},
    };
    runCases(properties, [](const Plan &plan, std::string &x) { renderAppProperties(plan, x); });
    // The core properties need just the book, so this part is rendered without a plan and outside
    // the table.
    Model m;
    // Covers both treatments in one title: the markup characters are escaped, and the bell
    // character, which XML 1.0 cannot hold, is dropped.
    m.book.title = "R&D <1>\x07";
    // Seconds since 1970 in UTC; the expected text ends in Z, so the result must not depend on the
    // time zone of the machine the test runs on.
    m.book.created = 1700000000;
    std::string core;
    renderCoreProperties(m.book, core);
    EXPECT_EQ(elementOf(core, "dc:title"), "<dc:title>R&amp;D &lt;1&gt;</dc:title>");
    EXPECT_EQ(elementOf(core, "dcterms:created"),
              "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2023-11-14T22:13:20Z</dcterms:created>");
    // No author was set, and an unset property is left out rather than written as an empty
    // element.
    EXPECT_EQ(elementOf(core, "dc:creator"), "<no dc:creator>");
}

/* ----------------------------------------------------------------------
 * Styles
 * ---------------------------------------------------------------------- */

TEST(StyleParts, FormatsFontsFillsAndBordersOnceEach)
{
    // Two styles that share a font and a fill, used by five of the cases, one for each table of
    // the styles part. The shared values must be stored once, and both formats must point to the
    // same entries.
    auto styled = [](Model &m) {
        m.sheet("s");
        Style red;
        // Colours are 0xRRGGBB in the model; the file puts an opaque alpha in front, so this
        // becomes FFFF0000.
        red.fill = 0xFF0000;
        red.font = 0x0000FF;
        red.align = ExRConst_HAlignRight;
        // Copied after the fill, font and alignment are set, so boxed starts out equal to red and
        // differs just in what the next lines change.
        Style boxed = red;
        // Edge 0 is the bottom edge, as the expected border shows. The file wants left, right,
        // top, bottom, so the model's order cannot be written straight through.
        boxed.edge[0] = 1;
        boxed.edgeWeight[0] = -4138; /* medium */
        boxed.edgeColour[0] = 0x123456;
        // An index into the book's numberFormats, not a format id: entry 0 is the code pushed
        // below and gets id 164, the first id open to custom codes.
        boxed.numberFormat = 0;
        // Takes back the alignment copied from red, so this format must come out without an
        // alignment element.
        boxed.align = 0;
        m.book.styles.push_back(red);
        m.book.styles.push_back(boxed);
        m.book.numberFormats.push_back("0.0 \"_x0041_\"");
    };
    // The file's tables begin with entries the model does not hold: the plain and the link font,
    // and the two fills, none and gray125, that readers expect in the first two places. The first
    // colour of a style is thus font 2 and fill 2. The link format comes after the model's styles,
    // so it is entry 1 in a plain workbook and entry 3 once two styles are added.
    std::vector<Case> cases = {
        {"a plain workbook: the plain format and the link format", [](Model &m) { m.sheet("s"); }, "cellXfs",
         "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyAlignment=\"1\" "
         "applyProtection=\"1\"/></cellXfs>"},
        {"wrapped text, alone and beside an alignment",
         [](Model &m) {
             m.sheet("s");
             Style wrapped;
             wrapped.wrap = true;
             // Another copy that adds an alignment, so that the two settings have to share one
             // alignment element instead of giving two.
             Style left = wrapped;
             left.align = ExRConst_HAlignLeft;
             m.book.styles.push_back(wrapped);
             m.book.styles.push_back(left);
         },
         "cellXfs",
         "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
         "<alignment wrapText=\"1\"/></xf><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
         "xfId=\"0\" applyAlignment=\"1\"><alignment horizontal=\"left\" wrapText=\"1\"/></xf>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyAlignment=\"1\" "
         "applyProtection=\"1\"/></cellXfs>"},
        {"a number format's code escaped", styled, "numFmts",
         "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0 &quot;_x005F_x0041_&quot;\"/></numFmts>"},
        {"one font per colour", styled, "fonts",
         "<fonts count=\"3\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
         "<scheme val=\"minor\"/></font><font><u/><sz val=\"11\"/><color theme=\"10\"/><name val=\"Calibri\"/>"
         "<family val=\"2\"/></font><font><sz val=\"11\"/><color rgb=\"FF0000FF\"/><name val=\"Calibri\"/>"
         "<family val=\"2\"/><scheme val=\"minor\"/></font></fonts>"},
        {"one fill per colour", styled, "fills",
         "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
         "patternType=\"gray125\"/></fill><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFF0000\"/>"
         "<bgColor indexed=\"64\"/></patternFill></fill></fills>"},
        {"a border in the format's edge order", styled, "borders",
         "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border><border><left/><right/>"
         "<top/><bottom style=\"medium\"><color rgb=\"FF123456\"/></bottom><diagonal/></border></borders>"},
        {"the styles' formats in the model's order", styled, "cellXfs",
         "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" "
         "applyAlignment=\"1\"><alignment horizontal=\"right\"/></xf>"
         "<xf numFmtId=\"164\" fontId=\"2\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\" "
         "applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyAlignment=\"1\" "
         "applyProtection=\"1\"/></cellXfs>"},
    };
    runCases(cases, [](const Plan &plan, std::string &x) { renderStyles(plan, x); });
}

/* ----------------------------------------------------------------------
 * A worksheet and the shared strings
 * ---------------------------------------------------------------------- */

TEST(SheetParts, CellsAndWhatSurroundsThem)
{
    // Every case here is rendered as the first sheet, so a builder makes the sheet it wants to see
    // first and any other, such as a link's target, after it.
    std::vector<Case> cases = {
        {"numbers; one the format cannot hold is the error #NUM!",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             Model::put(s, 0, 0, CELL_NUMBER, 0.1);
             // XML numbers of this format have no spelling for infinity or NaN. The cell keeps its
             // place and becomes the error #NUM!, and the NaN below shows that it keeps its style
             // as well.
             Model::put(s, 0, 1, CELL_NUMBER, INFINITY);
             Model::put(s, 1, 0, CELL_NUMBER, NAN, 1);
             m.book.styles.push_back(Style());
         },
         "sheetData",
         "<sheetData><row r=\"1\"><c r=\"A1\"><v>0.1</v></c><c r=\"B1\" t=\"e\"><v>#NUM!</v></c></row>"
         "<row r=\"2\"><c r=\"A2\" s=\"1\" t=\"e\"><v>#NUM!</v></c></row></sheetData>"},
        {"a row of its own height",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             Model::put(s, 0, 0, CELL_NUMBER, 1);
             Model::put(s, 1, 0, CELL_NUMBER, 2);
             // Heights are keyed by 0-based row, so key 1 is row 2 in the file. Row 1 must stay
             // without ht, as a height is written for a row that has one of its own.
             s.heights[1] = 30.75;
         },
         "sheetData",
         "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\" ht=\"30.75\" customHeight=\"1\">"
         "<c r=\"A2\"><v>2</v></c></row></sheetData>"},
        {"narrow margins at the sides", [](Model &m) { m.sheet("s").page.narrowMargins = true; }, "pageMargins",
         "<pageMargins left=\"0.25\" right=\"0.25\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
         "footer=\"0.3\"/>"},
        {"texts as shared strings; an empty one is no cell",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             // The cell's value is the index of the text in the shared strings, 0 here. The empty
             // text still takes index 1 in that list, but its cell D3 is not written.
             Model::put(s, 2, 2, CELL_TEXT, m.text("x"));
             Model::put(s, 2, 3, CELL_TEXT, m.text(""));
         },
         "sheetData", "<sheetData><row r=\"3\"><c r=\"C3\" t=\"s\"><v>0</v></c></row></sheetData>"},
        {"a formula's text escaped, its cached result 0",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             // A sheet's formulas and formulaResults run in parallel, so one entry goes into each,
             // and the cell's value, 0 here, is the index into both.
             s.formulas.push_back("=\"_x0041_\"&\"<\"");
             s.formulaResults.push_back(FORMULA_RESULT_ZERO);
             Model::put(s, 0, 0, CELL_FORMULA, 0);
         },
         "c", "<c r=\"A1\"><f>=\"_x005F_x0041_\"&amp;\"&lt;\"</f><v>0</v></c>"},
        {"a file-name formula caches the path it is saved at, escaped",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             s.formulas.push_back("=CELL(\"filename\")");
             s.formulaResults.push_back(FORMULA_RESULT_PATH);
             Model::put(s, 0, 0, CELL_FORMULA, 0);
             // The formula asks for the file's own path, which no cell holds. With
             // FORMULA_RESULT_PATH the cached value is taken from this option and the cell is
             // typed as a text by t="str".
             m.options.savedPath = "/r&d/_x0041_.xlsx";
         },
         "c", "<c r=\"A1\" t=\"str\"><f>=CELL(\"filename\")</f><v>/r&amp;d/_x005F_x0041_.xlsx</v></c>"},
        {"a link to a sheet whose name reads as a reference",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             Sheet &target = m.sheet("R2D2");
             // Text index, id of the target sheet, then the target's row and column, 0-based: 2
             // and 1 make B3. The sheet reference s is still used after a second sheet was added,
             // which the reserve in Model allows.
             s.links.push_back({m.text("go _x0041_"), target.id, 2, 1});
             Model::put(s, 0, 0, CELL_LINK, 0);
         },
         "hyperlinks",
         "<hyperlinks><hyperlink ref=\"A1\" location=\"'R2D2'!B3\" display=\"go _x005F_x0041_\"/></hyperlinks>"},
        {"frozen rows and columns",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             // Two rows and one column stay in place, so the first cell that scrolls is B3: column
             // 1 and row 2, both 0-based. With both directions frozen the active pane is the
             // bottom right one.
             s.frozenRows = 2;
             s.frozenColumns = 1;
         },
         "sheetViews",
         "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane xSplit=\"1\" ySplit=\"2\" "
         "topLeftCell=\"B3\" activePane=\"bottomRight\" state=\"frozen\"/><selection pane=\"bottomRight\"/>"
         "</sheetView></sheetViews>"},
        {"column widths in the format's units",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             // The file counts the padding of a cell and cuts to 1/256 of a character. Twelve
             // characters of 7 pixels plus 5 are 89 pixels, and 89/7 cut down is 12.7109375. Below
             // one character the scale is 12 pixels to the unit: 0.5 is 6 pixels, and 6/7 cut down
             // is 219/256 = 0.85546875.
             s.widths[0] = 12;
             s.widths[3] = 0.5;
         },
         "cols",
         "<cols><col min=\"1\" max=\"1\" width=\"12.7109375\" customWidth=\"1\"/>"
         "<col min=\"4\" max=\"4\" width=\"0.85546875\" customWidth=\"1\"/></cols>"},
        {"the extent of the written cells",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             // The cells are B5 and D3, so neither is a corner of the result. B3:D5 has to come
             // from the smallest and largest row and column taken separately, and the CELL_EMPTY
             // rows that put() fills in must not widen it.
             Model::put(s, 4, 1, CELL_NUMBER, 1);
             Model::put(s, 2, 3, CELL_NUMBER, 1);
         },
         "dimension", "<dimension ref=\"B3:D5\"/>"},
        {"a header and a footer escaped",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             // The ampersands are the header's own codes and are escaped for XML just like those
             // in a text, and the literal _x0041_ is protected because headers are SpreadsheetML
             // texts too.
             s.page.header = "&L_x0041_";
             s.page.footer = "&C&P";
         },
         "headerFooter",
         "<headerFooter><oddHeader>&amp;L_x005F_x0041_</oddHeader><oddFooter>&amp;C&amp;P</oddFooter>"
         "</headerFooter>"},
        {"the page set up in the schema's attribute order",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             // The fields are set in an order different from the attributes' order in the file,
             // where the schema decides. One number of pages wide is given; the height is written
             // as 0, which leaves the number of pages down open.
             s.page.orientation = PAGE_PORTRAIT;
             s.page.fitPagesWide = 2;
             s.page.paperSize = PAPER_A4;
         },
         "pageSetup", "<pageSetup paperSize=\"9\" fitToWidth=\"2\" fitToHeight=\"0\" orientation=\"portrait\"/>"},
    };
    runCases(cases, [](const Plan &plan, std::string &x) { renderWorksheet(plan, 0, x); });

    // The shared strings come from the book alone, in index order. In contrast to the title in the
    // core properties, control characters survive here, as _x0007_ and _x000D_, and blanks or a
    // carriage return at the ends call for xml:space="preserve".
    Model m;
    for (const char *t : {"_x0041_ and _x00e9_", "bell\x07 cr\r", " blank", "<&>"})
        m.text(t);
    std::string sst;
    renderSharedStrings(m.book, sst);
    EXPECT_EQ(
        elementOf(sst, "sst"),
        "<sst xmlns=\"" NS_MAIN "\" uniqueCount=\"4\"><si><t>_x005F_x0041_ and _x005F_x00e9_</t></si>"
        "<si><t xml:space=\"preserve\">bell_x0007_ cr_x000D_</t></si><si><t xml:space=\"preserve\"> blank</t></si>"
        "<si><t>&lt;&amp;&gt;</t></si></sst>");
}

/* ----------------------------------------------------------------------
 * Drawings and charts
 * ---------------------------------------------------------------------- */

TEST(DrawingParts, AChartAnchoredByTheColumnWidths)
{
    // An anchor is a column and row plus an offset in EMU, 9525 to the pixel. The chart's place in
    // points is turned into pixels and then whole columns and rows are taken off it, so the result
    // depends on the sheet's column widths.
    std::vector<Case> cases = {
        /* 252 points from the left are 336 pixels: five columns of 64 and
           16 (152400 EMU); 144 points down, 192 pixels: nine rows and 12. */
        {"default columns",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             Model::chart(s, s, 3);
         },
         "xdr:from",
         "<xdr:from><xdr:col>5</xdr:col><xdr:colOff>152400</xdr:colOff><xdr:row>9</xdr:row><xdr:rowOff>"
         "114300</xdr:rowOff></xdr:from>"},
        /* A first column of 30 characters is 215 pixels: the chart starts
           57 pixels into column C and ends 633 pixels on, 57 into L. */
        {"a wide first column",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             // The right edge lies at 684 points, 912 pixels. Less the 215 of column A that leaves
             // 697, ten columns of 64 and 57 over: column index 11 and 57 x 9525 = 542925. The
             // lower edge at 432 points is 576 pixels, 28 rows of 20 and 16 over, which is 152400.
             s.widths[0] = 30;
             Model::chart(s, s, 3);
         },
         "xdr:to",
         "<xdr:to><xdr:col>11</xdr:col><xdr:colOff>542925</xdr:colOff><xdr:row>28</xdr:row><xdr:rowOff>"
         "152400</xdr:rowOff></xdr:to>"},
        {"the frame names its chart",
         [](Model &m) {
             Sheet &s = m.sheet("s");
             Model::chart(s, s, 3);
         },
         "c:chart", "<c:chart xmlns:c=\"" NS_CHART "\" xmlns:r=\"" NS_REL "\" r:id=\"rId1\"/>"},
    };
    runCases(cases, [](const Plan &plan, std::string &x) { renderDrawing(plan, 0, x); });
}

// The caches hold copies of the cell values next to the references, so that a reader can draw the
// chart without calculating. Each case builds its data in the model and compares one element of
// the rendered chart.
TEST(ChartParts, RangesCachesAndPoints)
{
    // The return type is spelled out because a lambda would otherwise return a copy of the sheet,
    // and the cells and charts a case adds would be lost.
    auto data = [](Model &m, const char *name) -> Sheet & {
        Sheet &s = m.sheet(name);
        for (int r = 0; r < 3; r++) {
            Model::put(s, r, 0, CELL_NUMBER, 0.5 * r);
            // The middle value of column B is not a number. The cache then has no point for index
            // 1 while ptCount stays 3, so the points after the gap keep their own index.
            Model::put(s, r, 1, CELL_NUMBER, r == 1 ? NAN : -6.5);
            Model::put(s, r, 2, CELL_NUMBER, r);
        }
        return s;
    };
    std::vector<Case> cases = {
        {"a sheet name that reads as a reference is quoted",
         [&](Model &m) {
             Sheet &s = data(m, "C1_FOO");
             Model::chart(s, s, 3);
         },
         "c:val",
         "<c:val><c:numRef><c:f>'C1_FOO'!$B$1:$B$3</c:f><c:numCache><c:formatCode>General</c:formatCode>"
         "<c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>-6.5</c:v></c:pt><c:pt idx=\"2\"><c:v>-6.5</c:v></c:pt>"
         "</c:numCache></c:numRef></c:val>"},
        {"a name starting with a point, of another sheet",
         [&](Model &m) {
             Sheet &on = m.sheet("on");
             // The sheet with the chart is made first, because the runner below renders the first
             // chart of the first sheet. The references must nevertheless name the data's sheet.
             Model::chart(on, data(m, ".dot"), 3);
         },
         "c:cat",
         "<c:cat><c:numRef><c:f>'.dot'!$A$1:$A$3</c:f><c:numCache><c:formatCode>General</c:formatCode>"
         "<c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>0</c:v></c:pt><c:pt idx=\"1\"><c:v>0.5</c:v></c:pt>"
         "<c:pt idx=\"2\"><c:v>1</c:v></c:pt></c:numCache></c:numRef></c:cat>"},
        {"text categories cached as texts, a number among them too",
         [&](Model &m) {
             Sheet &s = data(m, "RC123Test");
             // One text among the categories changes the cache as a whole from numbers to strings,
             // so the number in A2 is then cached as the text 0.5.
             Model::put(s, 0, 0, CELL_TEXT, m.text("a<b"));
             Model::chart(s, s, 2);
         },
         "c:cat",
         "<c:cat><c:strRef><c:f>'RC123Test'!$A$1:$A$2</c:f><c:strCache><c:ptCount val=\"2\"/>"
         "<c:pt idx=\"0\"><c:v>a&lt;b</c:v></c:pt><c:pt idx=\"1\"><c:v>0.5</c:v></c:pt></c:strCache></c:strRef>"
         "</c:cat>"},
        {"a bar's points hold their index and shape only",
         [&](Model &m) {
             Sheet &s = data(m, "s");
             Chart &c = Model::chart(s, s, 3, ExRConst_GalleryColumn);
             // Each entry is series, point, fill, outline; point -1 means the whole series and
             // colour -1 means not set. The entries are deliberately out of order: the series' own
             // shape must come first and the points after it by rising index.
             c.fills = {{0, 2, 0xC00000, 0x000000}, {0, -1, 0xA9D08E, -1}, {0, 1, -1, 0x123456}};
         },
         "c:ser",
         "<c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:spPr><a:solidFill><a:srgbClr val=\"A9D08E\"/>"
         "</a:solidFill></c:spPr><c:invertIfNegative val=\"0\"/><c:dPt><c:idx val=\"1\"/><c:spPr><a:ln>"
         "<a:solidFill><a:srgbClr val=\"123456\"/></a:solidFill></a:ln></c:spPr></c:dPt><c:dPt><c:idx val=\"2\"/>"
         "<c:spPr><a:solidFill><a:srgbClr val=\"C00000\"/></a:solidFill><a:ln><a:solidFill><a:srgbClr "
         "val=\"000000\"/></a:solidFill></a:ln></c:spPr></c:dPt><c:cat>"
         "<c:numRef><c:f>'s'!$A$1:$A$3</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"3\"/>"
         "<c:pt idx=\"0\"><c:v>0</c:v></c:pt><c:pt idx=\"1\"><c:v>0.5</c:v></c:pt><c:pt idx=\"2\"><c:v>1</c:v>"
         "</c:pt></c:numCache></c:numRef></c:cat><c:val><c:numRef><c:f>'s'!$B$1:$B$3</c:f><c:numCache>"
         "<c:formatCode>General</c:formatCode><c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>-6.5</c:v></c:pt>"
         "<c:pt idx=\"2\"><c:v>-6.5</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>"},
        {"a line's points with a fill are dots of it, on the series' circles too small to show",
         [&](Model &m) {
             Sheet &s = data(m, "s");
             Chart &c = Model::chart(s, s, 3);
             // Point 2 has a fill and no outline, so its dot is outlined in the fill colour. Point
             // 1 has an outline and no fill, so it gives no dot and no dPt at all.
             c.fills = {{0, 2, 0xC00000, -1}, {0, 0, 0xC00000, 0x000000}, {0, 1, -1, 0x123456}};
         },
         "c:ser",
         "<c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:marker><c:symbol val=\"circle\"/><c:size val=\"2\"/>"
         "</c:marker><c:dPt><c:idx val=\"0\"/><c:marker><c:size val=\"7\"/><c:spPr><a:solidFill><a:srgbClr "
         "val=\"C00000\"/></a:solidFill><a:ln><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill></a:ln>"
         "</c:spPr></c:marker></c:dPt><c:dPt><c:idx val=\"2\"/><c:marker><c:size val=\"7\"/><c:spPr><a:solidFill>"
         "<a:srgbClr val=\"C00000\"/></a:solidFill><a:ln><a:solidFill><a:srgbClr val=\"C00000\"/></a:solidFill>"
         "</a:ln></c:spPr></c:marker></c:dPt><c:cat>"
         "<c:numRef><c:f>'s'!$A$1:$A$3</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"3\"/>"
         "<c:pt idx=\"0\"><c:v>0</c:v></c:pt><c:pt idx=\"1\"><c:v>0.5</c:v></c:pt><c:pt idx=\"2\"><c:v>1</c:v>"
         "</c:pt></c:numCache></c:numRef></c:cat><c:val><c:numRef><c:f>'s'!$B$1:$B$3</c:f><c:numCache>"
         "<c:formatCode>General</c:formatCode><c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>-6.5</c:v></c:pt>"
         "<c:pt idx=\"2\"><c:v>-6.5</c:v></c:pt></c:numCache></c:numRef></c:val><c:smooth val=\"0\"/></c:ser>"},
        {"a line series in its own colour, the first left to the reader",
         [&](Model &m) {
             Sheet &s = m.sheet("s");
             Model::put(s, 0, 0, CELL_NUMBER, 1);
             // Column B is left without a cell, so series 0 has a count of 1 and no point in its
             // cache, and the series is still written.
             Model::put(s, 0, 2, CELL_NUMBER, 2);
             // For a line chart the outline of point -1 is the colour of the line itself. Series 0
             // has no entry, so it gets no shape properties and the reader picks its colour.
             Model::chart(s, s, 1).fills = {{1, -1, -1, 0xFF0000}};
         },
         "c:lineChart",
         "<c:lineChart><c:grouping val=\"standard\"/><c:varyColors val=\"0\"/><c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:marker>"
         "<c:symbol val=\"none\"/></c:marker><c:cat><c:numRef><c:f>'s'!$A$1:$A$1</c:f><c:numCache>"
         "<c:formatCode>General</c:formatCode><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt>"
         "</c:numCache></c:numRef></c:cat><c:val><c:numRef><c:f>'s'!$B$1:$B$1</c:f><c:numCache><c:formatCode>"
         "General</c:formatCode><c:ptCount val=\"1\"/></c:numCache></c:numRef></c:val><c:smooth val=\"0\"/></c:ser>"
         "<c:ser>"
         "<c:idx val=\"1\"/><c:order val=\"1\"/><c:spPr><a:ln><a:solidFill><a:srgbClr val=\"FF0000\"/>"
         "</a:solidFill></a:ln></c:spPr><c:marker><c:symbol val=\"none\"/></c:marker><c:cat><c:numRef><c:f>"
         "'s'!$A$1:$A$1</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"1\"/>"
         "<c:pt idx=\"0\"><c:v>1</c:v></c:pt></c:numCache></c:numRef></c:cat><c:val><c:numRef><c:f>'s'!$C$1:$C$1"
         "</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>2</c:v>"
         "</c:pt></c:numCache></c:numRef></c:val><c:smooth val=\"0\"/></c:ser><c:marker val=\"1\"/>"
         "<c:axId val=\"50010001\"/>"
         "<c:axId val=\"50010002\"/></c:lineChart>"},
        {"a title is plain XML text, left as it is",
         [&](Model &m) {
             Sheet &s = data(m, "s");
             Chart &c = Model::chart(s, s, 3);
             c.hasTitle = true;
             // Chart titles are DrawingML, where _xHHHH_ has no special meaning. An escape added
             // here would be shown to the user as it stands, so just the XML escaping applies.
             c.title = "T&<_x0041_>";
         },
         "a:t", "<a:t>T&amp;&lt;_x0041_&gt;</a:t>"},
        {"the value axis with its title turned",
         [&](Model &m) {
             Sheet &s = data(m, "s");
             Chart &c = Model::chart(s, s, 3);
             c.hasValueTitle = true;
             c.valueTitle = "dB";
             // Of these pairs, index 1 belongs to the value axis. Giving the axis a format of its
             // own also turns sourceLinked to 0, since the cells' format no longer decides.
             c.lowLabels[1] = true;
             c.numberFormat[1] = "0.0";
         },
         "c:valAx",
         "<c:valAx><c:axId val=\"50010002\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
         "<c:delete val=\"0\"/><c:axPos val=\"l\"/><c:majorGridlines/><c:title><c:tx><c:rich><a:bodyPr rot=\"-5400000\" vert=\"horz\"/>"
         "<a:lstStyle/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:rPr lang=\"en-US\"/><a:t>dB</a:t></a:r></a:p>"
         "</c:rich></c:tx><c:layout/><c:overlay val=\"0\"/></c:title><c:numFmt formatCode=\"0.0\" "
         "sourceLinked=\"0\"/><c:majorTickMark val=\"out\"/><c:minorTickMark val=\"none\"/><c:tickLblPos val=\"low\"/><c:crossAx val=\"50010001\"/>"
         "<c:crosses val=\"autoZero\"/><c:crossBetween val=\"between\"/></c:valAx>"},
        {"bars from the value axis's fixed low end, gridlines at a fixed step",
         [&](Model &m) {
             Sheet &s = data(m, "s");
             Chart &c = Model::chart(s, s, 3);
             // This setting does not show in the value axis: crosses says where an axis meets the
             // other one, so the value axis stays at autoZero and the category axis carries the
             // min, as the next case shows.
             c.crossesAtMinimum = true;
             c.hasValueMinimum = true;
             // Written as c:min inside the scaling element, while the step below becomes
             // c:majorUnit at the end of the axis, where the schema places it.
             c.valueMinimum = -30;
             c.valueMajorUnit = 10;
         },
         "c:valAx",
         "<c:valAx><c:axId val=\"50010002\"/><c:scaling><c:orientation val=\"minMax\"/><c:min val=\"-30\"/>"
         "</c:scaling><c:delete val=\"0\"/><c:axPos val=\"l\"/><c:majorGridlines/><c:numFmt formatCode=\"General\" "
         "sourceLinked=\"1\"/><c:majorTickMark val=\"out\"/><c:minorTickMark val=\"none\"/><c:tickLblPos "
         "val=\"nextTo\"/><c:crossAx val=\"50010001\"/><c:crosses val=\"autoZero\"/><c:crossBetween "
         "val=\"between\"/><c:majorUnit val=\"10\"/></c:valAx>"},
        {"the categories crossing the values at their low end",
         [&](Model &m) {
             Sheet &s = data(m, "s");
             Chart &c = Model::chart(s, s, 3);
             c.crossesAtMinimum = true;
         },
         "c:catAx",
         "<c:catAx><c:axId val=\"50010001\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete "
         "val=\"0\"/><c:axPos val=\"b\"/><c:numFmt formatCode=\"General\" sourceLinked=\"1\"/><c:minorTickMark "
         "val=\"none\"/><c:tickLblPos val=\"nextTo\"/><c:crossAx val=\"50010002\"/><c:crosses val=\"min\"/><c:auto "
         "val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/><c:noMultiLvlLbl val=\"0\"/></c:catAx>"},
        {"horizontal bars",
         [&](Model &m) {
             Sheet &s = data(m, "s");
             Model::chart(s, s, 3, ExRConst_GalleryBar);
         },
         "c:barDir", "<c:barDir val=\"bar\"/>"},
        {"horizontal bars from the top down: their names down the left",
         [&](Model &m) {
             Sheet &s = data(m, "s");
             Chart &c = Model::chart(s, s, 3, ExRConst_GalleryBar);
             // Reversing changes the orientation to maxMin so that the first category stands at
             // the top. The axis position l comes from the bars being horizontal.
             c.categoriesReversed = true;
             c.crossesAtMinimum = true;
         },
         "c:catAx",
         "<c:catAx><c:axId val=\"50010001\"/><c:scaling><c:orientation val=\"maxMin\"/></c:scaling><c:delete "
         "val=\"0\"/><c:axPos val=\"l\"/><c:numFmt formatCode=\"General\" sourceLinked=\"1\"/><c:minorTickMark "
         "val=\"none\"/><c:tickLblPos val=\"nextTo\"/><c:crossAx val=\"50010002\"/><c:crosses val=\"min\"/><c:auto "
         "val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/><c:noMultiLvlLbl val=\"0\"/></c:catAx>"},
        {"category labels of a size of their own",
         [&](Model &m) {
             Sheet &s = data(m, "s");
             // The model keeps the size in hundredths of a point, the unit of the sz attribute, so
             // 850 is 8.5 points.
             Model::chart(s, s, 3, ExRConst_GalleryBar).categoryLabelSize = 850;
         },
         "c:txPr",
         "<c:txPr><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr sz=\"850\"/></a:pPr><a:endParaRPr "
         "lang=\"en-US\"/></a:p></c:txPr>"},
        {"... and their values along the bottom, by the last name, the title upright",
         [&](Model &m) {
             Sheet &s = data(m, "s");
             Chart &c = Model::chart(s, s, 3, ExRConst_GalleryBar);
             // With the categories reversed, the usual crossing at the first category would put
             // the value axis at the top. Crossing at max, by the last category, brings it back to
             // the bottom. As the axis now lies flat, its title loses the rotation that an upright
             // axis gives it.
             c.categoriesReversed = true;
             c.hasValueTitle = true;
             c.valueTitle = "dB";
         },
         "c:valAx",
         "<c:valAx><c:axId val=\"50010002\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
         "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:majorGridlines/><c:title><c:tx><c:rich><a:bodyPr/>"
         "<a:lstStyle/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:rPr lang=\"en-US\"/><a:t>dB</a:t></a:r></a:p>"
         "</c:rich></c:tx><c:layout/><c:overlay val=\"0\"/></c:title><c:numFmt formatCode=\"General\" "
         "sourceLinked=\"1\"/><c:majorTickMark val=\"out\"/><c:minorTickMark val=\"none\"/><c:tickLblPos "
         "val=\"nextTo\"/><c:crossAx val=\"50010001\"/><c:crosses val=\"max\"/><c:crossBetween val=\"between\"/>"
         "</c:valAx>"},
    };
    // Goes straight to the first chart of the first planned sheet, without the drawing, so
    // builders have to put the chart they test there.
    runCases(cases,
             [](const Plan &plan, std::string &x) { renderChart(*plan.book, plan.sheets[0]->charts[0], x); });
}

/* Points coloured one call at a time, as the run charts mark their
   failing samples, are written as they were set, whatever the runs of
   like points the model keeps them in: the chart is the one of a model
   that holds each point apart. Marks in order, of one colour, are one
   fill. */
TEST(ChartParts, PointsColouredOneByOneAreWrittenAsSetWhateverRunsHoldThem)
{
    // Points 0 to 15; the last case colours point 15, the end of the range.
    const int rows = 16;
    const int red = 0xC00000, blue = 0x0000FF, green = 0x00B050;
    struct Colouring {
        int series, point; /* 0-based; point -1: the series */
        bool fill;         /* else its outline */
        int colour;
    };
    /* clang-format off */
    struct {
        const char *what;
        std::vector<Colouring> calls;
        // Counts the entries left in the chart's fills after the calls. Neighbouring points with
        // the same fill and outline share an entry: points 1 to 5 in red are one, and giving point
        // 3 a blue outline leaves 1 to 2, 3, and 4 to 5, which makes three.
        size_t fills; /* what the model keeps them in; 0: not looked at */
    } cases[] = {
        {"marks in order, fill then outline", {{0, 2, true, red}, {0, 2, false, red}, {0, 3, true, red},
         {0, 3, false, red}, {0, 4, true, red}, {0, 4, false, red}, {0, 5, true, red}, {0, 5, false, red}}, 1},
        {"two runs apart, and one point of another colour between",
         {{0, 0, true, red}, {0, 1, true, red}, {0, 3, true, blue}, {0, 5, true, red}, {0, 6, true, red}}, 3},
        {"a point within a run recoloured splits it in three", {{0, 1, true, red}, {0, 2, true, red},
         {0, 3, true, red}, {0, 4, true, red}, {0, 5, true, red}, {0, 3, false, blue}}, 3},
        {"and set back as its neighbours are, joins them again", {{0, 1, true, red}, {0, 2, true, red},
         {0, 3, true, red}, {0, 3, false, blue}, {0, 3, false, green}, {0, 4, true, red}, {0, 3, true, green},
         {0, 3, true, red}}, 0},
        {"the first and the last point of a run recoloured", {{0, 4, true, red}, {0, 5, true, red},
         {0, 6, true, red}, {0, 7, true, red}, {0, 4, true, blue}, {0, 7, false, blue}}, 3},
        {"a gap filled joins both sides", {{0, 8, true, red}, {0, 10, true, red}, {0, 9, true, red}}, 1},
        {"out of order, both series, and the series' own colours",
         {{1, 9, true, red}, {0, 9, true, red}, {1, -1, false, green}, {1, 8, true, red}, {0, -1, true, blue},
          {1, 0, true, red}, {0, 15, false, blue}, {0, 14, false, blue}, {1, 10, true, red}, {0, 0, true, red}}, 0},
    };
    /* clang-format on */
    for (const auto &k : cases) {
        // Two separate workbooks with the same sheet name and cells, so that the rendered charts
        // can differ in nothing but the way their colours are held.
        Model m, one;
        Sheet &s = m.sheet("s"), &alone = one.sheet("s");
        for (int r = 0; r < rows; r++)
            for (Sheet *sheet : {&s, &alone}) {
                Model::put(*sheet, r, 0, CELL_NUMBER, r);
                Model::put(*sheet, r, 1, CELL_NUMBER, -r);
                Model::put(*sheet, r, 2, CELL_NUMBER, r % 3);
            }
        Chart &c = Model::chart(s, s, rows);
        // Being a map it is ordered by series and then point, with -1, the series itself, ahead of
        // its points. That order carries over into the entries of the second chart.
        std::map<std::pair<int, int>, std::pair<int, int>> expected; /* (series, point) -> (fill, outline) */
        char err[ERROR_TEXT_SIZE];
        for (const Colouring &call : k.calls) {
            // The setters give 0 on success and otherwise a negative result with the reason in
            // err. A refused call ends the test here, as the comparison below would mean nothing
            // without it.
            ASSERT_EQ(call.fill ? setSeriesFill(c, call.series, call.point, call.colour, err)
                                : setSeriesLine(c, call.series, call.point, call.colour, err),
                      0)
                << k.what << ": " << err;
            // emplace leaves an entry that exists already untouched and returns it, so a fill set
            // earlier survives a later call for the outline. Only the colour named by the call is
            // overwritten, and the last call for it counts.
            auto at = expected.emplace(std::make_pair(call.series, call.point), std::make_pair(-1, -1)).first;
            (call.fill ? at->second.first : at->second.second) = call.colour;
        }
        Chart &apart = Model::chart(alone, alone, rows);
        // Written directly into the list and not through the setters, so that nothing is merged
        // and every coloured point keeps an entry of its own.
        for (const auto &e : expected)
            apart.fills.push_back(SeriesFill{e.first.first, e.first.second, e.second.first, e.second.second});
        std::string written, meant;
        renderChart(m.book, c, written);
        renderChart(one.book, apart, meant);
        // The texts of the whole part are compared. However the entries are split or joined in the
        // first chart, the points it writes must be those of the second.
        EXPECT_EQ(written, meant) << k.what;
        // Checked apart from the output, since a model that never merged anything would still
        // write the right chart.
        if (k.fills) {
            EXPECT_EQ(c.fills.size(), k.fills) << k.what;
        }
    }
}
