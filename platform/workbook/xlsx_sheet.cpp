/*
 * A worksheet part of an .xlsx file, its relationships, and the shared
 * strings the cells' texts are kept in. The elements follow the order of
 * the schema's sequence. Everything around the cells goes through the XML
 * emitter; the cells themselves, most of a workbook's bytes, are built in
 * a stack buffer per cell and appended once (the fast path).
 */
#include "platform/workbook/excel.h"
#include "platform/workbook/xlsx_parts.h"
#include "platform/workbook/xlsx_xml.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace workbook_host;

#define MAX_LINKS 65530 /* hyperlinks a sheet holds in the format */

namespace {
/* The cells a sheet writes: how many rows to walk and the corners of the
   written ones (-1 when there is none). */
struct Extent {
    size_t rows = 0, cells = 0;
    int firstRow = -1, lastRow = -1, firstColumn = -1, lastColumn = -1;
};

/* The hyperlinks of the cells written so far: the cell's name and the
   link's index. */
using CellLinks = std::vector<std::pair<std::string, size_t>>;
} // namespace

/* Whether the cell at row of column c is written: it has content, or a
   style (an empty text is no content). */
static bool cellWritten(const Workbook &book, const Column &c, size_t row)
{
    if (row >= c.kind.size())
        return false;
    if (c.style[row] != 0)
        return true;
    switch (c.kind[row]) {
    case CELL_EMPTY:
        return false;
    case CELL_TEXT:
        return !book.texts[(size_t)c.value[row]].empty();
    default:
        return true;
    }
}

static Extent extentOf(const Workbook &book, const Sheet &sheet)
{
    Extent e;
    for (size_t col = 0; col < sheet.columns.size(); col++) {
        const Column &c = sheet.columns[col];
        e.rows = std::max(e.rows, c.kind.size());
        for (size_t row = 0; row < c.kind.size(); row++) {
            if (!cellWritten(book, c, row))
                continue;
            e.cells++;
            if (e.firstColumn < 0)
                e.firstColumn = (int)col;
            e.lastColumn = (int)col;
            if (e.firstRow < 0 || (int)row < e.firstRow)
                e.firstRow = (int)row;
            e.lastRow = std::max(e.lastRow, (int)row);
        }
    }
    return e;
}

/* A column width as the format stores it: the characters the user asked
   for, widened by the column's padding and rounded to whole pixels of the
   default font, in 1/256 characters. */
static double storedWidth(double characters)
{
    double pixels = characters < 1 ? (int)(characters * (DIGIT_PIXELS + COLUMN_PADDING) + 0.5)
                                   : (int)(characters * DIGIT_PIXELS + 0.5) + COLUMN_PADDING;
    return (int)(pixels / DIGIT_PIXELS * 256) / 256.0;
}

/* The sheet's properties, its dimension, its view and its column widths:
   what comes before the cells. */
static void sheetHead(XmlWriter &x, const Sheet &sheet, const Extent &e, bool active)
{
    if (sheet.tabColour >= 0 || sheet.page.fitPagesWide > 0) {
        x.start("sheetPr");
        if (sheet.tabColour >= 0)
            x.empty("tabColor", {{"rgb", argbColour(sheet.tabColour)}});
        if (sheet.page.fitPagesWide > 0)
            x.empty("pageSetUpPr", {{"fitToPage", "1"}});
        x.end("sheetPr");
    }
    std::string dimension = "A1";
    if (e.firstRow >= 0 && (e.firstRow != e.lastRow || e.firstColumn != e.lastColumn)) {
        dimension = rangeName(e.firstRow, e.firstColumn, e.lastRow, e.lastColumn, false);
    } else if (e.firstRow >= 0) {
        dimension.clear();
        appendCell(dimension, e.firstRow, e.firstColumn);
    }
    x.empty("dimension", {{"ref", dimension}});
    x.start("sheetViews");
    XmlAttributes view;
    if (active)
        view.emplace_back("tabSelected", "1");
    view.emplace_back("workbookViewId", "0");
    int rows = std::max(sheet.frozenRows, 0), columns = std::max(sheet.frozenColumns, 0);
    if (!rows && !columns) {
        x.empty("sheetView", view);
    } else {
        const char *pane = rows && columns ? "bottomRight" : rows ? "bottomLeft" : "topRight";
        XmlAttributes split;
        if (columns)
            split.emplace_back("xSplit", columns);
        if (rows)
            split.emplace_back("ySplit", rows);
        std::string topLeft;
        appendCell(topLeft, rows, columns);
        split.insert(split.end(), {{"topLeftCell", topLeft}, {"activePane", pane}, {"state", "frozen"}});
        x.start("sheetView", view);
        x.empty("pane", split);
        x.empty("selection", {{"pane", pane}});
        x.end("sheetView");
    }
    x.end("sheetViews");
    x.empty("sheetFormatPr", {{"defaultRowHeight", "15"}});
    if (sheet.widths.empty())
        return;
    x.start("cols");
    for (const auto &[column, width] : sheet.widths)
        x.empty("col",
                {{"min", column + 1}, {"max", column + 1}, {"width", storedWidth(width)}, {"customWidth", "1"}});
    x.end("cols");
}

/* The content of the cell of kind and value, after its name, its style
   (0 for none) and the opening that `cell` holds up to `at`: the fast path,
   one append per cell but for a formula's texts. */
static void appendCellContent(std::string &x, const Plan &plan, const Sheet &sheet, uint8_t kind, double value,
                              unsigned style, char *cell, char *at)
{
    if (style) {
        at = putLiteral(at, "\" s=\"");
        at = putInteger(at, style);
    }
    switch (kind) {
    case CELL_NUMBER:
        /* The format has no infinities or NaN: a spreadsheet shows such a
           result as the error #NUM!, and so does the file. */
        at = std::isfinite(value) ? putLiteral(putNumber(putLiteral(at, "\"><v>"), value), "</v></c>")
                                  : putLiteral(at, "\" t=\"e\"><v>#NUM!</v></c>");
        break;
    case CELL_TEXT:
        if (plan.book->texts[(size_t)value].empty()) {
            at = putLiteral(at, "\"/>");
            break;
        }
        at = putLiteral(putInteger(putLiteral(at, "\" t=\"s\"><v>"), (unsigned long long)value), "</v></c>");
        break;
    case CELL_FORMULA: {
        /* The cached result is what readers that do not calculate show;
           calculating ones replace it. */
        const std::string &savedPath = plan.options->savedPath;
        bool path = sheet.formulaResults[(size_t)value] == FORMULA_RESULT_PATH && !savedPath.empty();
        x.append(cell, path ? putLiteral(at, "\" t=\"str\"><f>") : putLiteral(at, "\"><f>"));
        appendXmlString(x, writtenText(sheet.formulas[(size_t)value]), XML_XSTRING);
        x += "</f><v>";
        if (path)
            appendXmlString(x, writtenText(savedPath), XML_XSTRING);
        else
            x += '0';
        x += "</v></c>";
        return;
    }
    case CELL_LINK:
        at = putLiteral(at, "\" t=\"s\"><v>");
        at = putInteger(at, (unsigned long long)sheet.links[(size_t)value].text);
        at = putLiteral(at, "</v></c>");
        break;
    default:
        at = putLiteral(at, "\"/>");
    }
    x.append(cell, at);
}

/* The cells, row by row; the hyperlinks of link cells into *links. Beyond
   the format's limit a cell keeps its text without the link rather than
   failing the save. */
static void sheetData(std::string &x, const Plan &plan, const Sheet &sheet, size_t rows, CellLinks *links)
{
    const Workbook &book = *plan.book;
    x += "<sheetData>";
    /* Every column's letters once; each row's number once per row. */
    std::vector<std::array<char, 4>> letters(sheet.columns.size());
    for (size_t col = 0; col < sheet.columns.size(); col++) {
        std::string name;
        appendColumn(name, (int)col);
        letters[col] = {};
        memcpy(letters[col].data(), name.data(), name.size());
    }
    for (size_t row = 0; row < rows; row++) {
        bool open = false;
        char number[24];
        size_t numberLength = (size_t)(putInteger(number, row + 1) - number);
        for (size_t col = 0; col < sheet.columns.size(); col++) {
            const Column &c = sheet.columns[col];
            if (!cellWritten(book, c, row))
                continue;
            /* Room for the row's opening, the longest name and style, and
               the longest content but a formula's, which goes on after. */
            char cell[192], *at = cell;
            if (!open) {
                at = putLiteral(at, "<row r=\"");
                at = (char *)memcpy(at, number, numberLength) + numberLength;
                auto height = sheet.heights.find((int)row);
                if (height != sheet.heights.end())
                    at = putLiteral(putNumber(putLiteral(at, "\" ht=\""), height->second), "\" customHeight=\"1");
                at = putLiteral(at, "\">");
                open = true;
            }
            at = putLiteral(at, "<c r=\"");
            char *name = at;
            size_t letterCount = strnlen(letters[col].data(), 4);
            at = (char *)memcpy(at, letters[col].data(), letterCount) + letterCount;
            at = (char *)memcpy(at, number, numberLength) + numberLength;
            uint8_t kind = c.kind[row];
            if (kind == CELL_LINK && links->size() < MAX_LINKS)
                links->emplace_back(std::string(name, at), (size_t)c.value[row]);
            unsigned style = c.style[row];
            if (kind == CELL_LINK && style == 0)
                style = (unsigned)book.styles.size(); /* the link format */
            appendCellContent(x, plan, sheet, kind, c.value[row], style, cell, at);
        }
        if (open)
            x += "</row>";
    }
    x += "</sheetData>";
}

static void hyperlinks(XmlWriter &x, const Workbook &book, const Sheet &sheet, const CellLinks &links)
{
    if (links.empty())
        return;
    x.start("hyperlinks");
    for (const auto &[cell, index] : links) {
        const Link &link = sheet.links[index];
        std::string location = sheetPrefix(writtenText(sheetOf(book, link.targetSheet).name));
        appendCell(location, link.targetRow, link.targetColumn);
        x.empty("hyperlink",
                {{"ref", cell}, {"location", location}, {"display", writtenText(book.texts[link.text])}});
    }
    x.end("hyperlinks");
}

/* How a sheet prints, in the schema's order after the margins: the page,
   the header and footer, the manual row breaks. Nothing for a sheet that
   leaves all to the reader. */
static void pageSetup(XmlWriter &x, const PageSetup &page)
{
    XmlAttributes setup;
    if (page.paperSize)
        setup.emplace_back("paperSize", page.paperSize);
    if (page.fitPagesWide) /* fitToHeight 0: as many pages tall as the sheet needs */
        setup.insert(setup.end(), {{"fitToWidth", page.fitPagesWide}, {"fitToHeight", "0"}});
    if (page.orientation)
        setup.emplace_back("orientation", page.orientation == PAGE_LANDSCAPE ? "landscape" : "portrait");
    if (!setup.empty())
        x.empty("pageSetup", setup);
    if (!page.header.empty() || !page.footer.empty()) {
        x.start("headerFooter");
        if (!page.header.empty())
            x.element("oddHeader", writtenText(page.header));
        if (!page.footer.empty())
            x.element("oddFooter", writtenText(page.footer));
        x.end("headerFooter");
    }
    if (page.rowBreaks.empty())
        return;
    x.start("rowBreaks", {{"count", page.rowBreaks.size()}, {"manualBreakCount", page.rowBreaks.size()}});
    for (int row : page.rowBreaks) /* a break's id is the count of rows above it */
        x.empty("brk", {{"id", row}, {"max", "16383"}, {"man", "1"}});
    x.end("rowBreaks");
}

void workbook_host::renderWorksheet(const Plan &plan, size_t n, std::string &out)
{
    const Workbook &book = *plan.book;
    const Sheet &sheet = *plan.sheets[n];
    Extent e = extentOf(book, sheet);
    out.reserve(out.size() + 1024 + e.cells * 40);
    XmlWriter x(out, XML_XSTRING);
    x.declaration();
    x.start("worksheet", {{"xmlns", NS_MAIN}, {"xmlns:r", NS_REL}});
    sheetHead(x, sheet, e, (int)n == plan.active);
    CellLinks links;
    sheetData(out, plan, sheet, e.rows, &links);
    if (sheet.hasAutoFilter) {
        const CellRange &r = sheet.autoFilter;
        x.empty("autoFilter", {{"ref", rangeName(r.firstRow, r.firstColumn, r.lastRow, r.lastColumn, false)}});
    }
    hyperlinks(x, book, sheet, links);
    /* Excel's normal margins, or its narrow ones at the sides (inches). */
    const char *side = sheet.page.narrowMargins ? "0.25" : "0.7";
    x.empty("pageMargins", {{"left", side},
                            {"right", side},
                            {"top", "0.75"},
                            {"bottom", "0.75"},
                            {"header", "0.3"},
                            {"footer", "0.3"}});
    pageSetup(x, sheet.page);
    if (plan.drawing[n])
        x.empty("drawing", {{"r:id", "rId1"}});
    x.end("worksheet");
}

void workbook_host::renderSheetRelationships(const Plan &plan, size_t n, std::string &out)
{
    renderRelationships({{"drawing", "../drawings/drawing" + std::to_string(plan.drawing[n]) + ".xml"}}, out);
}

/* The texts of the workbook, all of them, so that a text's index in the
   model is its index here. */
void workbook_host::renderSharedStrings(const Workbook &book, std::string &x)
{
    x += XML_DECLARATION "<sst xmlns=\"" NS_MAIN "\" uniqueCount=\"";
    appendInteger(x, (long long)book.texts.size());
    x += "\">";
    for (const std::string &text : book.texts) {
        std::string utf8 = writtenText(text);
        bool blankAtEnd = !utf8.empty() && (strchr(" \t\n\r", utf8.front()) || strchr(" \t\n\r", utf8.back()));
        x += blankAtEnd ? "<si><t xml:space=\"preserve\">" : "<si><t>";
        appendCellText(x, utf8);
        x += "</t></si>";
    }
    x += "</sst>";
}
