/*
 * The workbook host's formats, charts and views: fills, fonts, alignment,
 * borders, number formats and column widths (every cell's look is one of
 * the workbook's styles), charts and their axes and series, the frozen
 * panes, the autofilter and the document properties. The handles,
 * applications and workbooks are in excel_host.cpp, names and cells in
 * excel_cells.cpp.
 */
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_host_private.h"
#include "platform/workbook/excel_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

using namespace workbook_host;

/* ----------------------------------------------------------------------
 * Formats: fills, fonts, alignment, borders and column widths
 * ---------------------------------------------------------------------- */

/* Every field of a style, in the order styles are ranked. */
static auto styleKey(const Style &s)
{
    return std::tie(s.fill, s.font, s.align, s.edge[0], s.edge[1], s.edge[2], s.edge[3], s.edgeWeight[0],
                    s.edgeWeight[1], s.edgeWeight[2], s.edgeWeight[3], s.edgeColour[0], s.edgeColour[1],
                    s.edgeColour[2], s.edgeColour[3], s.numberFormat, s.wrap);
}

bool workbook_host::Style::operator<(const Style &o) const
{
    return styleKey(*this) < styleKey(o);
}

/* The code of a change that does the same to every cell, to remember what
   it makes of each style by: the attribute and its value (a format's index
   for a number format), never 0. Borders depend on the cell and have none. */
static uint64_t changeCode(int attribute, int value)
{
    return (uint64_t)(uint8_t)attribute << 32 | (uint32_t)value;
}

/* The index of style among the workbook's styles, added when new. Returns
   it, or -1 when the workbook holds all the styles it can. */
static int styleId(Workbook &book, const Style &style)
{
    auto it = book.styleIndex.find(style);
    if (it != book.styleIndex.end())
        return it->second;
    if (book.styles.size() >= 65535)
        return -1;
    book.styles.push_back(style);
    return book.styleIndex.emplace(style, (uint16_t)(book.styles.size() - 1)).first->second;
}

/* Gives every cell of r the style that `change` makes of its present one.
   With a code (changeCode), what the change makes of a style is
   remembered in the workbook, so that restyling a cell as many were before
   (a verdict's colour) costs one lookup. */
template <typename Change>
static int restyle(Workbook &book, Sheet &sheet, const CellRange &r, Change change, uint64_t code = 0)
{
    if (rangeCells(r) > MAX_RANGE_CELLS)
        return EXCEL_E_RANGE_TOO_LARGE;
    for (int column = r.firstColumn; column <= r.lastColumn; column++) {
        Column &c = columnFor(sheet, column, r.lastRow);
        for (int row = r.firstRow; row <= r.lastRow; row++) {
            uint64_t key = code << 16 | c.style[row];
            if (code) {
                auto known = book.restyled.find(key);
                if (known != book.restyled.end()) {
                    c.style[row] = known->second;
                    continue;
                }
            }
            Style style = book.styles[c.style[row]];
            change(style, row, column);
            int id = styleId(book, style);
            if (id < 0)
                return EXCEL_E_RANGE_TOO_LARGE;
            c.style[row] = (uint16_t)id;
            if (code)
                book.restyled.emplace(key, (uint16_t)id);
        }
    }
    return 0;
}

int workbook_host::typedResult(int code, char *err)
{
    if (code >= 0)
        return 0;
    CA_GetAutomationErrorString(code, err, ERROR_TEXT_SIZE);
    return -1;
}

/* Each look below is a change of one field, the same for every cell, so
   what it makes of a style is remembered under its code. */
#define CHANGE_FILL 1
#define CHANGE_FONT 2
#define CHANGE_ALIGN 3
#define CHANGE_WRAP 4
#define CHANGE_NUMBER_FORMAT 5
static int fillCells(Workbook &book, Sheet &sheet, const CellRange &r, int colour)
{
    colour &= 0xFFFFFF;
    return restyle(
        book, sheet, r, [colour](Style &st, int, int) { st.fill = colour; }, changeCode(CHANGE_FILL, colour));
}

static int colourText(Workbook &book, Sheet &sheet, const CellRange &r, int colour)
{
    colour &= 0xFFFFFF;
    return restyle(
        book, sheet, r, [colour](Style &st, int, int) { st.font = colour; }, changeCode(CHANGE_FONT, colour));
}

static int alignCells(Workbook &book, Sheet &sheet, const CellRange &r, int alignment)
{
    if (alignment != ExRConst_HAlignLeft && alignment != ExRConst_HAlignRight)
        return EXCEL_E_INVALIDARG;
    return restyle(
        book, sheet, r, [alignment](Style &st, int, int) { st.align = alignment; },
        changeCode(CHANGE_ALIGN, alignment));
}

static int wrapCells(Workbook &book, Sheet &sheet, const CellRange &r, bool wrap)
{
    return restyle(
        book, sheet, r, [wrap](Style &st, int, int) { st.wrap = wrap; }, changeCode(CHANGE_WRAP, wrap ? 1 : 0));
}

/* A number format is kept once per workbook and named by its index, so
   that styles stay small and compare as numbers. The format's limit of a
   format code is 255 characters. */
static int formatNumbers(Workbook &book, Sheet &sheet, const CellRange &r, const char *code)
{
    if (!code || !*code || strlen(code) > 255)
        return EXCEL_E_INVALIDARG;
    if (rangeCells(r) > MAX_RANGE_CELLS)
        return EXCEL_E_RANGE_TOO_LARGE;
    int format = -1;
    if (strcmp(code, "General") != 0) {
        std::vector<std::string> &formats = book.numberFormats;
        auto it = std::find(formats.begin(), formats.end(), code);
        format = (int)(it - formats.begin());
        if (it == formats.end())
            formats.push_back(code);
    }
    return restyle(
        book, sheet, r, [format](Style &st, int, int) { st.numberFormat = format; },
        changeCode(CHANGE_NUMBER_FORMAT, format));
}

static int widenColumns(Sheet &sheet, int firstColumn, int lastColumn, double characters)
{
    if (!(characters >= 0 && characters <= 255) || firstColumn < 0 || lastColumn < firstColumn ||
        lastColumn >= MAX_COLUMNS)
        return EXCEL_E_INVALIDARG;
    for (int column = firstColumn; column <= lastColumn; column++)
        sheet.widths[column] = characters;
    return 0;
}

/* A formula without its "=" is a constant, as when typed into a cell. */
static int putFormula(Workbook &book, Sheet &sheet, const CellRange &r, const char *value)
{
    if (!value)
        return EXCEL_E_INVALIDARG;
    if (rangeCells(r) > MAX_RANGE_CELLS)
        return EXCEL_E_RANGE_TOO_LARGE;
    uint32_t formula = (uint32_t)sheet.formulas.size();
    if (value[0] == '=') {
        sheet.formulas.push_back(value + 1);
        sheet.formulaResults.push_back(FORMULA_RESULT_ZERO);
    }
    for (int column = r.firstColumn; column <= r.lastColumn; column++)
        for (int row = r.firstRow; row <= r.lastRow; row++) {
            if (value[0] != '=') {
                storeText(book, sheet, row, column, value);
                continue;
            }
            Column &c = columnFor(sheet, column, row);
            c.kind[row] = CELL_FORMULA;
            c.value[row] = formula;
        }
    return 0;
}

int workbook_host::setFill(Workbook &book, Sheet &sheet, const CellRange &range, int colour, char *err)
{
    return typedResult(fillCells(book, sheet, range, colour), err);
}

int workbook_host::setFontColour(Workbook &book, Sheet &sheet, const CellRange &range, int colour, char *err)
{
    return typedResult(colourText(book, sheet, range, colour), err);
}

int workbook_host::setAlignment(Workbook &book, Sheet &sheet, const CellRange &range, int alignment, char *err)
{
    return typedResult(alignCells(book, sheet, range, alignment), err);
}

int workbook_host::setWrapText(Workbook &book, Sheet &sheet, const CellRange &range, bool wrap, char *err)
{
    return typedResult(wrapCells(book, sheet, range, wrap), err);
}

int workbook_host::setNumberFormat(Workbook &book, Sheet &sheet, const CellRange &range, const char *code,
                                   char *err)
{
    return typedResult(formatNumbers(book, sheet, range, code), err);
}

int workbook_host::setColumnWidth(Sheet &sheet, int firstColumn, int lastColumn, double characters, char *err)
{
    return typedResult(widenColumns(sheet, firstColumn, lastColumn, characters), err);
}

int workbook_host::setRowHeight(Sheet &sheet, int row, double points, char *err)
{
    if (!(points >= 0 && points <= 409))
        return setError(err, "A row is 0 to 409 points high, not %g.", points);
    if (row < 0 || row >= MAX_ROWS)
        return typedResult(EXCEL_E_BAD_RANGE, err);
    sheet.heights[row] = points;
    return 0;
}

void workbook_host::setFormulaResult(Sheet &sheet, const CellRange &r, FormulaResult result)
{
    int lastColumn = std::min(r.lastColumn, (int)sheet.columns.size() - 1);
    for (int column = r.firstColumn; column <= lastColumn; column++) {
        const Column &c = sheet.columns[column];
        int lastRow = std::min(r.lastRow, (int)c.kind.size() - 1);
        for (int row = r.firstRow; row <= lastRow; row++)
            if (c.kind[row] == CELL_FORMULA)
                sheet.formulaResults[(size_t)c.value[row]] = (uint8_t)result;
    }
}

int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, int value)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0)
        return rc;
    switch (attribute) {
    case ER_CR_ATTR_HORIZ_ALIGN:
        return alignCells(*book, *s, r, value);
    case ER_CR_ATTR_BGCOLOR:
        return fillCells(*book, *s, r, value);
    case ER_CR_ATTR_FONT_COLOR:
        return colourText(*book, *s, r, value);
    case ER_CR_ATTR_COLUMN_WIDTH:
        return widenColumns(*s, r.firstColumn, r.lastColumn, value);
    default:
        return EXCEL_E_INVALIDARG;
    }
}

int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, double value)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0)
        return rc;
    if (attribute != ER_CR_ATTR_COLUMN_WIDTH)
        return EXCEL_E_INVALIDARG;
    return widenColumns(*s, r.firstColumn, r.lastColumn, value);
}

int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, const char *value)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0)
        return rc;
    if (!value || attribute != ER_CR_ATTR_FORMULA)
        return EXCEL_E_INVALIDARG;
    return putFormula(*book, *s, r, value);
}

/* The writer's anchors and columnLeft count columns alike. */
double workbook_host::columnPixels(const Sheet &sheet, int column)
{
    auto it = sheet.widths.find(column);
    if (it == sheet.widths.end())
        return DEFAULT_COLUMN_PIXELS;
    double w = it->second;
    return w < 1 ? (int)(w * (DIGIT_PIXELS + COLUMN_PADDING) + 0.5)
                 : (int)(w * DIGIT_PIXELS + 0.5) + COLUMN_PADDING;
}

double workbook_host::columnLeft(const Sheet &sheet, int column)
{
    double pixels = 0;
    for (int c = 0; c < column; c++)
        pixels += columnPixels(sheet, c);
    return pixels * 72.0 / 96.0;
}

static int borderCells(Workbook &book, Sheet &sheet, const CellRange &r, int lineStyle, int colour, int weight,
                       int edgeMask)
{
    if (edgeMask & ~0xFF)
        return EXCEL_E_INVALIDARG;
    return restyle(book, sheet, r, [&](Style &st, int row, int column) {
        bool onEdge[4] = {(edgeMask & ExRConst_EdgeBottom) && row == r.lastRow,
                          (edgeMask & ExRConst_EdgeLeft) && column == r.firstColumn,
                          (edgeMask & ExRConst_EdgeRight) && column == r.lastColumn,
                          (edgeMask & ExRConst_EdgeTop) && row == r.firstRow};
        for (int e = 0; e < 4; e++)
            if (onEdge[e]) {
                st.edge[e] = lineStyle;
                st.edgeWeight[e] = weight;
                st.edgeColour[e] = colour & 0xFFFFFF;
            }
    });
}

int ExcelRpt_RangeBorder(int sheet, const char *range, int lineStyle, int colour, int weight, int edgeMask)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0)
        return rc;
    return borderCells(*book, *s, r, lineStyle, colour, weight, edgeMask);
}

/* ----------------------------------------------------------------------
 * Charts
 * ---------------------------------------------------------------------- */

int workbook_host::addChart(Sheet &sheet, double left, double top, double width, double height, char *err)
{
    if (!(width > 0 && height > 0 && left >= 0 && top >= 0))
        return setError(err, "A chart needs a place on the sheet and a size above 0.");
    if (sheet.charts.size() >= UINT16_MAX)
        return typedResult(EXCEL_E_FAIL, err);
    Chart c;
    c.left = left;
    c.top = top;
    c.width = width;
    c.height = height;
    sheet.charts.push_back(c);
    return (int)sheet.charts.size() - 1;
}

int ExcelRpt_ChartAddtoWorksheet(int sheet, double left, double top, double width, double height, int *chart)
{
    Sheet *s;
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0)
        return rc;
    if (!(width > 0 && height > 0 && left >= 0 && top >= 0))
        return EXCEL_E_INVALIDARG;
    char err[ERROR_TEXT_SIZE];
    int index;
    if (book->handles.size() >= HANDLE_NUMBERS || (index = addChart(*s, left, top, width, height, err)) < 0)
        return EXCEL_E_FAIL;
    return newHandle(*book, HandleRef{HANDLE_CHART, true, (uint16_t)index, s->id}, chart);
}

/* The lines of a chart's source (see Chart::lines) into *lines: columns
   when byColumns, otherwise rows. Every area must span the first one's
   points. Returns 0 or a negative code. */
static int sourceLines(const char *range, bool byColumns, std::vector<int> *lines)
{
    CellRange first{};
    for (const char *area = range;; area++) {
        const char *end = strchr(area, ',');
        std::string text(area, end ? (size_t)(end - area) : strlen(area));
        CellRange r;
        int rc = parseRange(text.c_str(), &r);
        if (rc < 0)
            return rc;
        if (area == range)
            first = r;
        else if (byColumns ? r.firstRow != first.firstRow || r.lastRow != first.lastRow
                           : r.firstColumn != first.firstColumn || r.lastColumn != first.lastColumn)
            return EXCEL_E_BAD_RANGE;
        for (int line = byColumns ? r.firstColumn : r.firstRow; line <= (byColumns ? r.lastColumn : r.lastRow);
             line++)
            lines->push_back(line);
        if (!end)
            return 0;
        area = end;
    }
}

static int setUpChart(Chart &c, const Sheet &data, const char *range, const ChartSetup &setup)
{
    CellRange r;
    int rc;
    if (!range)
        return EXCEL_E_INVALIDARG;
    if ((rc = parseRange(std::string(range, strcspn(range, ",")).c_str(), &r)) < 0)
        return rc;
    if ((setup.gallery != ExRConst_GalleryLine && setup.gallery != ExRConst_GalleryColumn &&
         setup.gallery != ExRConst_GalleryBar) ||
        (setup.plotBy != 0 && setup.plotBy != 1 && setup.plotBy != ExRConst_Columns))
        return EXCEL_E_INVALIDARG;
    bool byColumns = setup.plotBy != 1;
    std::vector<int> lines;
    if ((rc = sourceLines(range, byColumns, &lines)) < 0)
        return rc;
    c.configured = true;
    c.dataSheet = data.id;
    c.source = r;
    c.lines = std::move(lines);
    c.fills.clear();
    c.gallery = setup.gallery;
    c.format = setup.format;
    c.plotBy = setup.plotBy == 0 ? ExRConst_Columns : setup.plotBy;
    c.categoryLabels = setup.categoryLabels < 0 ? 1 : setup.categoryLabels;
    c.seriesLabels = setup.seriesLabels < 0 ? 0 : setup.seriesLabels;
    c.legend = setup.legend;
    c.hasTitle = setup.title != nullptr;
    c.title = setup.title ? setup.title : "";
    c.hasCategoryTitle = setup.categoryTitle != nullptr;
    c.categoryTitle = setup.categoryTitle ? setup.categoryTitle : "";
    c.hasValueTitle = setup.valueTitle != nullptr;
    c.valueTitle = setup.valueTitle ? setup.valueTitle : "";
    return 0;
}

int workbook_host::configureChart(Chart &chart, const Sheet &data, const char *range, const ChartSetup &setup,
                                  char *err)
{
    return typedResult(setUpChart(chart, data, range, setup), err);
}

int ExcelRpt_ChartWizard(int chart, int dataSheet, const char *range, int gallery, int format, int plotBy,
                         int categoryLabels, int seriesLabels, int hasLegend, const char *title,
                         const char *categoryTitle, const char *valueTitle, const char *extraTitle)
{
    Chart *c;
    Sheet *data;
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c, &book)) < 0 || (rc = findSheet(dataSheet, &data, &book)) < 0)
        return rc;
    (void)extraTitle;
    ChartSetup setup{gallery,        format, plotBy,        categoryLabels, seriesLabels,
                     hasLegend != 0, title,  categoryTitle, valueTitle};
    return setUpChart(*c, *data, range, setup);
}

void workbook_host::showMajorTickMarks(Chart &chart, bool shown)
{
    chart.noMajorTicks = !shown;
}

int workbook_host::setLabelSpacing(Chart &chart, int every, char *err)
{
    /* The format's limit of a label skip. */
    if (every < 1 || every > 32767)
        return setError(err, "A label goes every 1 to 32767 categories, not %d.", every);
    chart.tickLabelSkip = every;
    return 0;
}

void workbook_host::setLabelsLow(Chart &chart, ChartAxis axis, bool low)
{
    chart.lowLabels[axis == AXIS_VALUE] = low;
}

int workbook_host::setAxisNumberFormat(Chart &chart, ChartAxis axis, const char *code, char *err)
{
    if (!code || strlen(code) > 255)
        return setError(err, "An axis's number format holds at most 255 bytes.");
    chart.numberFormat[axis == AXIS_VALUE] = code;
    return 0;
}

void workbook_host::crossAtValueMinimum(Chart &chart, bool atMinimum)
{
    chart.crossesAtMinimum = atMinimum;
}

void workbook_host::setValueMinimum(Chart &chart, int minimum)
{
    chart.hasValueMinimum = true;
    chart.valueMinimum = minimum;
}

int workbook_host::setValueMajorUnit(Chart &chart, int unit, char *err)
{
    if (unit < 1)
        return setError(err, "The value axis's gridlines are 1 unit or more apart, not %d.", unit);
    chart.valueMajorUnit = unit;
    return 0;
}

int ExcelRpt_SetChartAxisAttribute(int chart, int axis, int axisGroup, int attribute, int value)
{
    Chart *c;
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c, &book)) < 0)
        return rc;
    if (axis != ER_CH_AXIS_CATEGORY || axisGroup != ER_CH_AXIS_PRIMARY || attribute != ER_CH_ATTR_MAJOR_TICK_MARK)
        return EXCEL_E_INVALIDARG;
    showMajorTickMarks(*c, value != ExRConst_TickMarkNone);
    return 0;
}

/* Whether b follows a straight after the points of a with the same
   colours, so that one fill holds both. */
static bool continues(const SeriesFill &a, const SeriesFill &b)
{
    return a.series == b.series && a.point >= 0 && a.point + a.count == b.point && a.fill == b.fill &&
           a.line == b.line;
}

/* The fills are kept in (series, point) order, so that a point is found
   by a binary search: a run chart marks each of its failing samples, up
   to every one of several hundred, and a scan per mark made that
   quadratic. Marks come in that order, so each goes at the end. Points
   in a row of the same colours share one fill (a run of failing samples
   is one, not 16 bytes each): a point within such a run is split out of
   it before it changes, and joins its neighbours again when it ends up as
   they are. */
static int setSeriesColour(Chart &c, int series, int point, int colour, bool fill, char *err)
{
    bool byColumns = c.plotBy == ExRConst_Columns;
    int points = byColumns ? c.source.lastRow - c.source.firstRow + 1 - c.seriesLabels
                           : c.source.lastColumn - c.source.firstColumn + 1 - c.seriesLabels;
    int seriesCount = (int)c.lines.size() - c.categoryLabels;
    if (!c.configured)
        return setError(err, "A chart's series have colours once the chart is configured.");
    if (series < 0 || series >= seriesCount || point < -1 || point >= points || (colour & ~0xFFFFFF) != 0)
        return setError(err, "The chart has no point %d of series %d to colour 0x%06X.", point + 1, series + 1,
                        (unsigned)colour);
    /* The first fill after the point's, then the one that may hold it. */
    auto after = [](std::pair<int, int> key, const SeriesFill &f) {
        return key < std::make_pair(f.series, f.point);
    };
    size_t at = (size_t)(std::upper_bound(c.fills.begin(), c.fills.end(), std::make_pair(series, point), after) -
                         c.fills.begin());
    if (at > 0 && c.fills[at - 1].series == series && c.fills[at - 1].point <= point &&
        point < c.fills[at - 1].point + c.fills[at - 1].count) {
        SeriesFill &run = c.fills[--at];
        if (run.point < point) { /* the points before it stay as they are */
            SeriesFill head = run;
            head.count = point - run.point;
            run.count -= head.count;
            run.point = point;
            c.fills.insert(c.fills.begin() + (ptrdiff_t)at++, head);
        }
        if (c.fills[at].count > 1) { /* and so do those after it */
            SeriesFill tail = c.fills[at];
            tail.point++;
            tail.count--;
            c.fills[at].count = 1;
            c.fills.insert(c.fills.begin() + (ptrdiff_t)at + 1, tail);
        }
    } else {
        c.fills.insert(c.fills.begin() + (ptrdiff_t)at, SeriesFill{series, point, -1, -1});
    }
    (fill ? c.fills[at].fill : c.fills[at].line) = colour;
    if (at + 1 < c.fills.size() && continues(c.fills[at], c.fills[at + 1])) {
        c.fills[at].count += c.fills[at + 1].count;
        c.fills.erase(c.fills.begin() + (ptrdiff_t)at + 1);
    }
    if (at > 0 && continues(c.fills[at - 1], c.fills[at])) {
        c.fills[at - 1].count += c.fills[at].count;
        c.fills.erase(c.fills.begin() + (ptrdiff_t)at);
    }
    return 0;
}

int workbook_host::setSeriesFill(Chart &chart, int series, int point, int colour, char *err)
{
    return setSeriesColour(chart, series, point, colour, true, err);
}

int workbook_host::setSeriesLine(Chart &chart, int series, int point, int colour, char *err)
{
    return setSeriesColour(chart, series, point, colour, false, err);
}

void workbook_host::setCategoriesReversed(Chart &chart, bool reversed)
{
    chart.categoriesReversed = reversed;
}

int workbook_host::setCategoryLabelSize(Chart &chart, double points, char *err)
{
    /* The format's range of a text size, in hundredths of a point. */
    if (!(points == 0 || (points >= 1 && points <= 400)))
        return setError(err, "Labels are 1 to 400 points, or 0 for the reader's size, not %g.", points);
    chart.categoryLabelSize = (int)std::lround(points * 100);
    return 0;
}

/* ----------------------------------------------------------------------
 * The view of a sheet, and the workbook's document properties
 * ---------------------------------------------------------------------- */

void workbook_host::activateSheet(Workbook &book, const Sheet &sheet)
{
    book.activeSheet = sheet.id;
}

int workbook_host::freezePanes(Sheet &sheet, int rows, int columns, char *err)
{
    if (rows < 0 || rows >= MAX_ROWS || columns < 0 || columns >= MAX_COLUMNS)
        return setError(err, "Cannot freeze %d rows and %d columns of a sheet.", rows, columns);
    sheet.frozenRows = rows;
    sheet.frozenColumns = columns;
    return 0;
}

void workbook_host::setAutoFilter(Sheet &sheet, const CellRange &range)
{
    sheet.hasAutoFilter = true;
    sheet.autoFilter = range;
}

void workbook_host::setDocumentProperties(Workbook &book, const char *title, const char *subject,
                                          const char *author)
{
    if (title)
        book.title = title;
    if (subject)
        book.subject = subject;
    if (author)
        book.author = author;
}
