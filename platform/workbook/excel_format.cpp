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

static int setWidth(Sheet &sheet, const CellRange &r, double characters)
{
    if (!(characters >= 0 && characters <= 255))
        return EXCEL_E_INVALIDARG;
    for (int column = r.firstColumn; column <= r.lastColumn; column++)
        sheet.widths[column] = characters;
    return 0;
}

static int setFormulaResult(Sheet &sheet, const CellRange &r, int result)
{
    if (result != ER_FORMULA_RESULT_ZERO && result != ER_FORMULA_RESULT_PATH)
        return EXCEL_E_INVALIDARG;
    int lastColumn = std::min(r.lastColumn, (int)sheet.columns.size() - 1);
    for (int column = r.firstColumn; column <= lastColumn; column++) {
        const Column &c = sheet.columns[column];
        int lastRow = std::min(r.lastRow, (int)c.kind.size() - 1);
        for (int row = r.firstRow; row <= lastRow; row++)
            if (c.kind[row] == CELL_FORMULA)
                sheet.formulaResults[(size_t)c.value[row]] = (uint8_t)result;
    }
    return 0;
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
        if (value != ExRConst_HAlignLeft && value != ExRConst_HAlignRight)
            return EXCEL_E_INVALIDARG;
        return restyle(
            *book, *s, r, [value](Style &st, int, int) { st.align = value; }, changeCode(attribute, value));
    case ER_CR_ATTR_BGCOLOR:
        return restyle(
            *book, *s, r, [value](Style &st, int, int) { st.fill = value & 0xFFFFFF; },
            changeCode(attribute, value & 0xFFFFFF));
    case ER_CR_ATTR_FONT_COLOR:
        return restyle(
            *book, *s, r, [value](Style &st, int, int) { st.font = value & 0xFFFFFF; },
            changeCode(attribute, value & 0xFFFFFF));
    case ER_CR_ATTR_WRAP_TEXT:
        if (value != 0 && value != 1)
            return EXCEL_E_INVALIDARG;
        return restyle(
            *book, *s, r, [value](Style &st, int, int) { st.wrap = value == 1; }, changeCode(attribute, value));
    case ER_CR_ATTR_COLUMN_WIDTH:
        return setWidth(*s, r, value);
    case ER_CR_ATTR_FORMULA_RESULT:
        return setFormulaResult(*s, r, value);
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
    if (attribute == ER_CR_ATTR_ROW_HEIGHT) {
        if (!(value >= 0 && value <= 409))
            return EXCEL_E_INVALIDARG;
        for (int row = r.firstRow; row <= r.lastRow; row++)
            s->heights[row] = value;
        return 0;
    }
    if (attribute != ER_CR_ATTR_COLUMN_WIDTH)
        return EXCEL_E_INVALIDARG;
    return setWidth(*s, r, value);
}

/* A number format is kept once per workbook and named by its index, so
   that styles stay small and compare as numbers. The format's limit of a
   format code is 255 characters. */
static int setNumberFormat(Workbook &book, Sheet &sheet, const CellRange &r, const char *code)
{
    if (!*code || strlen(code) > 255)
        return EXCEL_E_INVALIDARG;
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
        changeCode(ER_CR_ATTR_NUMBER_FORMAT, format));
}

int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, const char *value)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0)
        return rc;
    if (!value || (attribute != ER_CR_ATTR_FORMULA && attribute != ER_CR_ATTR_NUMBER_FORMAT))
        return EXCEL_E_INVALIDARG;
    if (attribute == ER_CR_ATTR_NUMBER_FORMAT)
        return setNumberFormat(*book, *s, r, value);
    if (rangeCells(r) > MAX_RANGE_CELLS)
        return EXCEL_E_RANGE_TOO_LARGE;
    /* A formula without its "=" is a constant, as when typed into a cell. */
    uint32_t formula = (uint32_t)s->formulas.size();
    if (value[0] == '=') {
        s->formulas.push_back(value + 1);
        s->formulaResults.push_back(FORMULA_RESULT_ZERO);
    }
    for (int column = r.firstColumn; column <= r.lastColumn; column++)
        for (int row = r.firstRow; row <= r.lastRow; row++) {
            if (value[0] != '=') {
                storeText(*book, *s, row, column, value);
                continue;
            }
            Column &c = columnFor(*s, column, row);
            c.kind[row] = CELL_FORMULA;
            c.value[row] = formula;
        }
    return 0;
}

/* The writer's anchors and ER_CR_ATTR_LEFT count columns alike. */
double workbook_host::columnPixels(const Sheet &sheet, int column)
{
    auto it = sheet.widths.find(column);
    if (it == sheet.widths.end())
        return DEFAULT_COLUMN_PIXELS;
    double w = it->second;
    return w < 1 ? (int)(w * (DIGIT_PIXELS + COLUMN_PADDING) + 0.5)
                 : (int)(w * DIGIT_PIXELS + 0.5) + COLUMN_PADDING;
}

int ExcelRpt_GetCellRangeAttribute(int sheet, const char *range, int attribute, double *value)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0)
        return rc;
    if (attribute != ER_CR_ATTR_LEFT || !value)
        return EXCEL_E_INVALIDARG;
    double pixels = 0;
    for (int column = 0; column < r.firstColumn; column++)
        pixels += columnPixels(*s, column);
    *value = pixels * 72.0 / 96.0;
    return 0;
}

int ExcelRpt_RangeBorder(int sheet, const char *range, int lineStyle, int colour, int weight, int edgeMask)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0)
        return rc;
    if (edgeMask & ~0xFF)
        return EXCEL_E_INVALIDARG;
    return restyle(*book, *s, r, [&](Style &st, int row, int column) {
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

/* ----------------------------------------------------------------------
 * Charts
 * ---------------------------------------------------------------------- */

int ExcelRpt_ChartAddtoWorksheet(int sheet, double left, double top, double width, double height, int *chart)
{
    Sheet *s;
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0)
        return rc;
    if (!(width > 0 && height > 0 && left >= 0 && top >= 0))
        return EXCEL_E_INVALIDARG;
    Chart c;
    c.left = left;
    c.top = top;
    c.width = width;
    c.height = height;
    if (book->handles.size() >= HANDLE_NUMBERS || s->charts.size() >= UINT16_MAX)
        return EXCEL_E_FAIL;
    s->charts.push_back(c);
    return newHandle(*book, HandleRef{HANDLE_CHART, true, (uint16_t)(s->charts.size() - 1), s->id}, chart);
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

int ExcelRpt_ChartWizard(int chart, int dataSheet, const char *range, int gallery, int format, int plotBy,
                         int categoryLabels, int seriesLabels, int hasLegend, const char *title,
                         const char *categoryTitle, const char *valueTitle, const char *extraTitle)
{
    Chart *c;
    Sheet *data;
    Workbook *book;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0 || (rc = findSheet(dataSheet, &data, &book)) < 0)
        return rc;
    if (!range)
        return EXCEL_E_INVALIDARG;
    if ((rc = parseRange(std::string(range, strcspn(range, ",")).c_str(), &r)) < 0)
        return rc;
    (void)extraTitle;
    if ((gallery != ExRConst_GalleryLine && gallery != ExRConst_GalleryColumn && gallery != ExRConst_GalleryBar) ||
        (plotBy != 0 && plotBy != 1 && plotBy != ExRConst_Columns))
        return EXCEL_E_INVALIDARG;
    bool byColumns = plotBy != 1;
    std::vector<int> lines;
    if ((rc = sourceLines(range, byColumns, &lines)) < 0)
        return rc;
    c->configured = true;
    c->dataSheet = data->id;
    c->source = r;
    c->lines = std::move(lines);
    c->fills.clear();
    c->gallery = gallery;
    c->format = format;
    c->plotBy = plotBy == 0 ? ExRConst_Columns : plotBy;
    c->categoryLabels = categoryLabels < 0 ? 1 : categoryLabels;
    c->seriesLabels = seriesLabels < 0 ? 0 : seriesLabels;
    c->legend = hasLegend != 0;
    c->hasTitle = title != nullptr;
    c->title = title ? title : "";
    c->hasCategoryTitle = categoryTitle != nullptr;
    c->categoryTitle = categoryTitle ? categoryTitle : "";
    c->hasValueTitle = valueTitle != nullptr;
    c->valueTitle = valueTitle ? valueTitle : "";
    return 0;
}

int ExcelRpt_SetChartAxisAttribute(int chart, int axis, int axisGroup, int attribute, int value)
{
    Chart *c;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0)
        return rc;
    if ((axis != ER_CH_AXIS_CATEGORY && axis != ER_CH_AXIS_VALUE) || axisGroup != ER_CH_AXIS_PRIMARY)
        return EXCEL_E_INVALIDARG;
    int which = axis == ER_CH_AXIS_VALUE;
    switch (attribute) {
    case ER_CH_ATTR_MAJOR_TICK_MARK:
        if (which)
            return EXCEL_E_INVALIDARG;
        c->noMajorTicks = value == ExRConst_TickMarkNone;
        return 0;
    case ER_CH_ATTR_TICK_LABEL_SPACING:
        /* The format's limit of a label skip. */
        if (which || value < 1 || value > 32767)
            return EXCEL_E_INVALIDARG;
        c->tickLabelSkip = value;
        return 0;
    case ER_CH_ATTR_TICK_LABEL_POSITION:
        if (value != ExRConst_TickLabelPositionLow && value != ExRConst_TickLabelPositionNextToAxis)
            return EXCEL_E_INVALIDARG;
        c->lowLabels[which] = value == ExRConst_TickLabelPositionLow;
        return 0;
    case ER_CH_ATTR_CROSSES:
        if (!which || (value != ExRConst_AxisCrossesMinimum && value != ExRConst_AxisCrossesAutomatic))
            return EXCEL_E_INVALIDARG;
        c->crossesAtMinimum = value == ExRConst_AxisCrossesMinimum;
        return 0;
    case ER_CH_ATTR_MINIMUM_SCALE:
        if (!which)
            return EXCEL_E_INVALIDARG;
        c->hasValueMinimum = true;
        c->valueMinimum = value;
        return 0;
    case ER_CH_ATTR_MAJOR_UNIT:
        if (!which || value < 1)
            return EXCEL_E_INVALIDARG;
        c->valueMajorUnit = value;
        return 0;
    default:
        return EXCEL_E_INVALIDARG;
    }
}

int ExcelRpt_SetChartSeriesAttribute(int chart, int series, int point, int attribute, int value)
{
    Chart *c;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0)
        return rc;
    bool byColumns = c->plotBy == ExRConst_Columns;
    int points = byColumns ? c->source.lastRow - c->source.firstRow + 1 - c->seriesLabels
                           : c->source.lastColumn - c->source.firstColumn + 1 - c->seriesLabels;
    int seriesCount = (int)c->lines.size() - c->categoryLabels;
    if (!c->configured || series < 1 || series > seriesCount || point < 0 || point > points ||
        (value & ~0xFFFFFF) != 0 || (attribute != ER_CH_ATTR_FILL_COLOR && attribute != ER_CH_ATTR_LINE_COLOR))
        return EXCEL_E_INVALIDARG;
    /* The fills are kept in (series, point) order, so that a point is found
       by a binary search: a run chart marks each of its failing samples, up
       to every one of several hundred, and a scan per mark made that
       quadratic. Marks come in that order, so each goes at the end. */
    auto before = [](const SeriesFill &f, std::pair<int, int> key) {
        return std::make_pair(f.series, f.point) < key;
    };
    std::pair<int, int> key{series - 1, point - 1};
    auto at = std::lower_bound(c->fills.begin(), c->fills.end(), key, before);
    if (at == c->fills.end() || at->series != key.first || at->point != key.second)
        at = c->fills.insert(at, SeriesFill{key.first, key.second, -1, -1});
    (attribute == ER_CH_ATTR_FILL_COLOR ? at->fill : at->line) = value;
    return 0;
}

int ExcelRpt_SetChartAxisAttribute(int chart, int axis, int axisGroup, int attribute, const char *value)
{
    Chart *c;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0)
        return rc;
    if ((axis != ER_CH_AXIS_CATEGORY && axis != ER_CH_AXIS_VALUE) || axisGroup != ER_CH_AXIS_PRIMARY ||
        attribute != ER_CH_ATTR_NUMBER_FORMAT || !value || strlen(value) > 255)
        return EXCEL_E_INVALIDARG;
    c->numberFormat[axis == ER_CH_AXIS_VALUE] = value;
    return 0;
}

int setChartCategoriesReversed(int chart, bool reversed)
{
    Chart *c;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0)
        return rc;
    c->categoriesReversed = reversed;
    return 0;
}

int setChartCategoryLabelPoints(int chart, double points)
{
    Chart *c;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0)
        return rc;
    /* The format's range of a text size, in hundredths of a point. */
    if (!(points == 0 || (points >= 1 && points <= 400)))
        return EXCEL_E_INVALIDARG;
    c->categoryLabelSize = (int)std::lround(points * 100);
    return 0;
}

/* ----------------------------------------------------------------------
 * The view of a sheet, and the workbook's document properties
 * ---------------------------------------------------------------------- */

int ExcelRpt_ActivateWorksheet(int sheet)
{
    Sheet *s;
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0)
        return rc;
    book->activeSheet = s->id;
    return 0;
}

int ExcelRpt_FreezePanes(int sheet, const char *cell)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, cell, &s, &book, &r);
    if (rc < 0)
        return rc;
    s->frozenRows = r.firstRow;
    s->frozenColumns = r.firstColumn;
    return 0;
}

int ExcelRpt_SetAutoFilter(int sheet, const char *range)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0)
        return rc;
    s->hasAutoFilter = true;
    s->autoFilter = r;
    return 0;
}

int ExcelRpt_SetWorkbookAttribute(int workbook, int attribute, const char *value)
{
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &book)) < 0)
        return rc;
    if (!value)
        return EXCEL_E_INVALIDARG;
    switch (attribute) {
    case ER_WB_ATTR_TITLE:
        book->title = value;
        return 0;
    case ER_WB_ATTR_SUBJECT:
        book->subject = value;
        return 0;
    case ER_WB_ATTR_AUTHOR:
        book->author = value;
        return 0;
    default:
        return EXCEL_E_INVALIDARG;
    }
}
