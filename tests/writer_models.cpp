/*
 * Builds, through the workbook host's automation calls (the ones the import
 * makes), a workbook that uses every style and chart setting the host can
 * express, and saves it to the path named on the command line:
 *
 *     writer-models OUT.xlsx              through the shipped writer
 *     writer-models-reference OUT.xlsx    through the reference writer
 *
 * The two programs differ only in the writer linked behind the save; the
 * end-to-end writer tests (tests/e2e/test_writer.py) compare what both wrote
 * and know the values below. Exit status 0, or 1 with the failing call on
 * standard error.
 */
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

/* The first failing call, reported once; every later step is skipped. */
static int failed;

/* A typed operation's result: -1 with its reason in err. */
static void checkTyped(int rc, const char *what, const char *err)
{
    if (rc < 0 && !failed) {
        fprintf(stderr, "writer-models: %s: %s\n", what, err);
        failed = 1;
    }
}

/* The model of a sheet handle and its workbook, for the typed operations;
   the program stops when the handle reaches none. */
static workbook_host::Sheet &modelOf(int sheet, workbook_host::Workbook **book = nullptr)
{
    workbook_host::Workbook *b = nullptr;
    workbook_host::Sheet *s = nullptr;
    char err[ERROR_TEXT_SIZE];
    if (workbook_host::sheetOfHandle(sheet, &b, &s, err) < 0) {
        fprintf(stderr, "writer-models: %s\n", err);
        exit(1);
    }
    if (book)
        *book = b;
    return *s;
}

static workbook_host::Chart &chartModel(int chart)
{
    workbook_host::Chart *c = nullptr;
    char err[ERROR_TEXT_SIZE];
    if (workbook_host::chartOfHandle(chart, &c, err) < 0) {
        fprintf(stderr, "writer-models: %s\n", err);
        exit(1);
    }
    return *c;
}

static void check(int rc, const char *what)
{
    if (rc < 0 && !failed) {
        char text[256];
        CA_GetAutomationErrorString(rc, text, sizeof text);
        fprintf(stderr, "writer-models: %s: %s\n", what, text);
        failed = 1;
    }
}

static int sheetAt(int workbook, int index)
{
    int sheet = 0;
    check(ExcelRpt_GetWorksheetFromIndex(workbook, index, &sheet), "GetWorksheetFromIndex");
    return sheet;
}

static int namedSheet(int workbook, const char *name)
{
    int sheet = 0;
    check(ExcelRpt_WorksheetNew(workbook, -1, &sheet), "WorksheetNew");
    check(ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, name), name);
    return sheet;
}

static void text(int sheet, const char *cell, const char *value)
{
    check(ExcelRpt_SetCellValue(sheet, cell, ExRConst_dataString, value), cell);
}

/* ----------------------------------------------------------------------
 * Styles: fills, font colours, alignment, number formats, every border per edge
 * ---------------------------------------------------------------------- */

/* Line styles and weights as the automation library names them. */
static const int lineStyles[] = {1, -4115, -4118, -4119, 4, 5, ExRConst_SlantDashDot};
static const int weights[] = {1, 2, -4138, ExRConst_Thick};
static const int edges[] = {ExRConst_EdgeBottom, ExRConst_EdgeLeft, ExRConst_EdgeRight, ExRConst_EdgeTop,
                            ExRConst_OutlineEdges};
static const int colours[] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x123456};

static void styles(int sheet)
{
    char cell[32];
    /* Row 1: fills; row 2: font colours; row 3: both, one per column. */
    for (int i = 0; i < 6; i++) {
        snprintf(cell, sizeof cell, "%c1", 'A' + i);
        text(sheet, cell, "fill");
        check(ExcelRpt_SetCellRangeAttribute(sheet, cell, ER_CR_ATTR_BGCOLOR, colours[i]), "fill");
        snprintf(cell, sizeof cell, "%c2", 'A' + i);
        text(sheet, cell, "font");
        check(ExcelRpt_SetCellRangeAttribute(sheet, cell, ER_CR_ATTR_FONT_COLOR, colours[i]), "font");
        snprintf(cell, sizeof cell, "%c3", 'A' + i);
        check(ExcelRpt_SetCellRangeAttribute(sheet, cell, ER_CR_ATTR_BGCOLOR, colours[i]), "fill");
        check(ExcelRpt_SetCellRangeAttribute(sheet, cell, ER_CR_ATTR_FONT_COLOR, colours[5 - i]), "font");
    }
    /* Row 4: the alignments (general, left, right), on texts and numbers. */
    text(sheet, "A4", "general");
    text(sheet, "B4", "left");
    text(sheet, "C4", "right");
    double numbers[3] = {1.5, 2.5, 3.5};
    check(ExcelRpt_WriteData(sheet, "D4:F4", ExRConst_dataDouble, 1, 3, numbers), "WriteData");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "B4", ER_CR_ATTR_HORIZ_ALIGN, ExRConst_HAlignLeft), "left");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "C4", ER_CR_ATTR_HORIZ_ALIGN, ExRConst_HAlignRight), "right");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "E4", ER_CR_ATTR_HORIZ_ALIGN, ExRConst_HAlignLeft), "left");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "F4", ER_CR_ATTR_HORIZ_ALIGN, ExRConst_HAlignRight), "right");
    /* Row 5: number formats, a built-in code, codes of our own, one with
       XML's special characters and one set back to General. */
    const char *formats[] = {"0.00", "0.0", "0.000000000", "#,##0.0 \"<dB> & 'x'\"", "0%", "General"};
    double formatted[6] = {11.06667, 0.6000000000000001, 29.700000000000003, -1234.5, 0.25, 7.125};
    check(ExcelRpt_WriteData(sheet, "A5:F5", ExRConst_dataDouble, 1, 6, formatted), "WriteData");
    workbook_host::Workbook *book = nullptr;
    workbook_host::Sheet &model = modelOf(sheet, &book);
    char err[ERROR_TEXT_SIZE];
    for (int i = 0; i < 6; i++) {
        workbook_host::CellRange at{4, i, 4, i};
        checkTyped(workbook_host::setNumberFormat(*book, model, at, i == 5 ? "0.00" : formats[i], err),
                   "number format", err);
        if (i == 5)
            checkTyped(workbook_host::setNumberFormat(*book, model, at, formats[i], err), "number format", err);
    }
    check(ExcelRpt_SetCellRangeAttribute(sheet, "E5", ER_CR_ATTR_FONT_COLOR, 0xC00000), "font");
    /* From row 6: every line style x weight x edge, on a blank cell, with
       a colour cycling through the list, every other one left unset; each
       combination on its own cell two columns apart so that edges of
       neighbours never meet. */
    int row = 6, n = 0;
    for (int style : lineStyles)
        for (int weight : weights) {
            int column = 0;
            for (int edge : edges) {
                snprintf(cell, sizeof cell, "%c%d", 'A' + 2 * column, row);
                int colour = n % 7 == 6 ? -1 : colours[n % 6];
                check(ExcelRpt_RangeBorder(sheet, cell, style, colour, weight, edge), "RangeBorder");
                column++;
                n++;
            }
            row += 2;
        }
    /* A border round a block of cells with a fill and an alignment on top,
       as the result frame draws it. */
    check(ExcelRpt_RangeBorder(sheet, "L6:N9", ExRConst_SlantDashDot, 0x3366FF, ExRConst_Thick,
                               ExRConst_OutlineEdges),
          "RangeBorder");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "L6:N9", ER_CR_ATTR_BGCOLOR, 0xFFFF00), "fill");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "M7", ER_CR_ATTR_HORIZ_ALIGN, ExRConst_HAlignRight), "right");
    text(sheet, "M7", "framed");
    /* Widths: whole, fractional, zero and the largest. */
    const double widths[] = {8.43, 12.5, 0, 30, 255};
    for (int i = 0; i < 5; i++) {
        snprintf(cell, sizeof cell, "%c1", 'H' + i);
        check(ExcelRpt_SetCellRangeAttribute(sheet, cell, ER_CR_ATTR_COLUMN_WIDTH, widths[i]), "width");
    }
}

/* ----------------------------------------------------------------------
 * Values: numbers at the edges of the format, texts, formulas
 * ---------------------------------------------------------------------- */

static void values(int sheet)
{
    const double inf = std::numeric_limits<double>::infinity();
    /* Column A from row 1: numbers that need every digit to read back. */
    std::vector<double> numbers = {0.1,
                                   0.1 + 0.2,
                                   -0.0,
                                   1e300,
                                   -1e-300,
                                   5e-324,
                                   1.7976931348623157e308,
                                   123456789012345678.0,
                                   1.0 / 3,
                                   -6.9,
                                   2.5e-5,
                                   1e21,
                                   100,
                                   inf,
                                   -inf,
                                   std::nan("")};
    check(ExcelRpt_WriteData(sheet, "A1:A16", ExRConst_dataDouble, (int)numbers.size(), 1, numbers.data()),
          "WriteData numbers");
    /* Column B: texts with XML's special characters, UTF-8, Latin-1 bytes,
       control characters, blanks at the ends, and one that reads like a
       formula. */
    const char *texts[] = {"<a & b> \"c\" 'd'",
                           "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                           "Caf\xe9 \xb5s",
                           "bell\x07tab\tend",
                           "  padded  ",
                           "=1+1",
                           "",
                           "line\nbreak"};
    char cell[16];
    for (int i = 0; i < 8; i++) {
        snprintf(cell, sizeof cell, "B%d", i + 1);
        text(sheet, cell, texts[i]);
    }
    /* Column C: formulas, one across sheets with names that need quotes. */
    check(ExcelRpt_SetCellRangeAttribute(sheet, "C1", ER_CR_ATTR_FORMULA, "=SUM(A1:A3)"), "formula");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "C2", ER_CR_ATTR_FORMULA, "=A9*2"), "formula");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "C3", ER_CR_ATTR_FORMULA, "='It''s data'!B3+1"), "formula");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "C4", ER_CR_ATTR_FORMULA, "=\"x\"&\"<y>\""), "formula");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "C5:C6", ER_CR_ATTR_FORMULA, "=ROW()"), "formula");
    check(ExcelRpt_SetCellRangeAttribute(sheet, "C7", ER_CR_ATTR_FORMULA, "constant"), "formula");
}

/* ----------------------------------------------------------------------
 * Links to sheets with hostile names
 * ---------------------------------------------------------------------- */

static const char *const hostileNames[] = {"Run #2", "It's data", "with  blanks",        "A1",
                                           "R1C1",   "Sheet (2)", "\xc3\xa9t\xc3\xa9 #1"};

static void links(int sheet)
{
    workbook_host::Workbook *book = nullptr;
    workbook_host::Sheet &model = modelOf(sheet, &book);
    char err[ERROR_TEXT_SIZE];
    int row = 0;
    for (const char *name : hostileNames) {
        checkTyped(workbook_host::setCellLink(*book, model, row, 0, name, name, 0, 0, err), "setCellLink", err);
        checkTyped(workbook_host::setCellLink(*book, model, row, 1, name, name, 16, 2, err), "setCellLink", err);
        row++;
    }
    check(ExcelRpt_SetCellRangeAttribute(sheet, "A1:A7", ER_CR_ATTR_FONT_COLOR, 0x0000FF), "font");
}

/* ----------------------------------------------------------------------
 * Charts with and without each of their settings
 * ---------------------------------------------------------------------- */

static void chartData(int sheet)
{
    /* A header row, then 20 rows of time and three levels. */
    const char *heads[4] = {"Time", "Level", "Upper", "Lower"};
    check(ExcelRpt_WriteData(sheet, "A1:D1", ExRConst_dataString, 1, 4, heads), "WriteData heads");
    std::vector<double> rows;
    for (int r = 0; r < 20; r++) {
        rows.push_back(0.1 * r);
        rows.push_back(-6.0 - 0.7 * r);
        rows.push_back(-3.0 - 0.1 * r);
        rows.push_back(-40.0 + 0.25 * r);
    }
    check(ExcelRpt_WriteData(sheet, "A2:D21", ExRConst_dataDouble, 20, 4, rows.data()), "WriteData rows");
}

static void charts(int sheet, int dataSheet)
{
    struct Setting {
        const char *range;
        int plotBy, categoryLabels, seriesLabels, legend;
        const char *title, *categoryTitle, *valueTitle;
        bool noTicks;
    };
    const Setting settings[] = {
        {"A2:D21", ExRConst_Columns, 1, 0, 0, "All <titles> & \"legend\" off", "Time(sec)", "Level(dB)", true},
        {"A2:B21", ExRConst_Columns, 1, 0, 1, nullptr, nullptr, nullptr, false},
        {"A1:C21", ExRConst_Columns, 1, 1, 1, "Series labelled", nullptr, "Level(dB)", false},
        {"B2:D21", ExRConst_Columns, 0, 0, 0, "=not a formula", "Time(sec)", nullptr, true},
        {"A2:D6", 1, 1, 0, 1, "Rows \xc3\xa9t\xc3\xa9 Caf\xe9", "Category", "Value", false},
    };
    double top = 10;
    for (const Setting &s : settings) {
        int chart = 0;
        check(ExcelRpt_ChartAddtoWorksheet(sheet, 300, top, 400, 220, &chart), "ChartAddtoWorksheet");
        check(ExcelRpt_ChartWizard(chart, dataSheet, s.range, ExRConst_GalleryLine, 2, s.plotBy, s.categoryLabels,
                                   s.seriesLabels, s.legend, s.title, s.categoryTitle, s.valueTitle, nullptr),
              "ChartWizard");
        if (s.noTicks)
            check(ExcelRpt_SetChartAxisAttribute(chart, ER_CH_AXIS_CATEGORY, ER_CH_AXIS_PRIMARY,
                                                 ER_CH_ATTR_MAJOR_TICK_MARK, ExRConst_TickMarkNone),
                  "SetChartAxisAttribute");
        top += 240;
    }
    /* Clustered columns from two areas, the categories apart from the
       values, with fills and outlines of a series and of single points. */
    int bars = 0;
    check(ExcelRpt_ChartAddtoWorksheet(sheet, 300, top, 400, 220, &bars), "ChartAddtoWorksheet");
    check(ExcelRpt_ChartWizard(bars, dataSheet, "A2:A21,C2:D21", ExRConst_GalleryColumn, 1, ExRConst_Columns, 1, 0,
                               1, "Columns", nullptr, "Margin(dB)", nullptr),
          "ChartWizard columns");
    /* series and point 0-based, point -1 the whole series; fill or line */
    const int fills[][4] = {{0, -1, 1, 0xA9D08E}, {0, -1, 0, 0x006100}, {1, 2, 1, 0xC00000},
                            {1, 2, 0, 0x000000},  {1, 6, 1, 0x000000},  {1, 19, 0, 0x123456}};
    char err[ERROR_TEXT_SIZE];
    for (const auto &f : fills)
        checkTyped(f[2] ? workbook_host::setSeriesFill(chartModel(bars), f[0], f[1], f[3], err)
                        : workbook_host::setSeriesLine(chartModel(bars), f[0], f[1], f[3], err),
                   "series colour", err);
    /* Horizontal bars, their categories from the top down in names of a
       size of their own. */
    top += 240;
    int across = 0;
    check(ExcelRpt_ChartAddtoWorksheet(sheet, 300, top, 400, 320, &across), "ChartAddtoWorksheet");
    check(ExcelRpt_ChartWizard(across, dataSheet, "A2:A21,C2:C21", ExRConst_GalleryBar, 1, ExRConst_Columns, 1, 0,
                               0, "Bars", nullptr, "Margin(dB)", nullptr),
          "ChartWizard bars");
    checkTyped(workbook_host::setSeriesFill(chartModel(across), 0, 3, 0xC00000, err), "series colour", err);
    workbook_host::Chart *acrossChart = nullptr;
    checkTyped(workbook_host::chartOfHandle(across, &acrossChart, err), "chartOfHandle", err);
    if (acrossChart) {
        workbook_host::setCategoriesReversed(*acrossChart, true);
        checkTyped(workbook_host::setCategoryLabelSize(*acrossChart, 8.5, err), "setCategoryLabelSize", err);
    }
    /* A chart added but never configured is left out of the file. */
    int unconfigured = 0;
    check(ExcelRpt_ChartAddtoWorksheet(sheet, 0, 0, 100, 100, &unconfigured), "ChartAddtoWorksheet");
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.xlsx\n", argv[0]);
        return 2;
    }
    check(CA_InitActiveXThreadStyleForCurrentThread(nullptr, COINIT_APARTMENTTHREADED), "Init");
    int application = 0, workbook = 0;
    check(ExcelRpt_ApplicationNew(0, &application), "ApplicationNew");
    check(ExcelRpt_WorkbookNew(application, &workbook), "WorkbookNew");
    if (failed)
        return 1;
    /* Sheets: Styles, Values, Links (the three the workbook starts with),
       then one per hostile name, the chart data on the first of them. */
    int stylesSheet = sheetAt(workbook, 1), valuesSheet = sheetAt(workbook, 2), linksSheet = sheetAt(workbook, 3);
    check(ExcelRpt_SetWorksheetAttribute(stylesSheet, ER_WS_ATTR_NAME, "Styles"), "Styles");
    check(ExcelRpt_SetWorksheetAttribute(valuesSheet, ER_WS_ATTR_NAME, "Values"), "Values");
    check(ExcelRpt_SetWorksheetAttribute(linksSheet, ER_WS_ATTR_NAME, "Links"), "Links");
    std::vector<int> hostile;
    for (const char *name : hostileNames)
        hostile.push_back(namedSheet(workbook, name));
    if (failed)
        return 1;
    styles(stylesSheet);
    values(valuesSheet);
    links(linksSheet);
    for (size_t i = 0; i < hostile.size(); i++) {
        text(hostile[i], "C17", hostileNames[i]);
        text(hostile[i], "A1", "target");
    }
    /* "It's data" holds the chart data, filtered, and is referred to from
       the Values sheet's formula; the charts sit on "Run #2". */
    chartData(hostile[1]);
    workbook_host::setAutoFilter(modelOf(hostile[1]), workbook_host::CellRange{0, 0, 20, 3}); /* A1:D21 */
    charts(hostile[0], hostile[1]);
    /* Views: tab colours (black included), frozen rows, columns or both. */
    char err[ERROR_TEXT_SIZE];
    checkTyped(workbook_host::setTabColour(modelOf(stylesSheet), 0xFF0000, err), "tab", err);
    checkTyped(workbook_host::setTabColour(modelOf(valuesSheet), 0x000000, err), "tab", err);
    checkTyped(workbook_host::setTabColour(modelOf(hostile[0]), 0x00B050, err), "tab", err);
    checkTyped(workbook_host::freezePanes(modelOf(stylesSheet), 1, 1, err), "freezePanes", err); /* B2 */
    checkTyped(workbook_host::freezePanes(modelOf(valuesSheet), 2, 0, err), "freezePanes", err); /* A3 */
    checkTyped(workbook_host::freezePanes(modelOf(hostile[1]), 0, 2, err), "freezePanes", err);  /* C1 */
    workbook_host::setAutoFilter(modelOf(linksSheet), workbook_host::CellRange{0, 0, 6, 1});     /* A1:B7 */
    workbook_host::Workbook *book = nullptr;
    workbook_host::Sheet &links = modelOf(linksSheet, &book);
    workbook_host::activateSheet(*book, links);
    workbook_host::setDocumentProperties(*book, "Title <&> \"q\" \xc3\xa9", "Subject Caf\xe9", "Author 'a' & b");
    if (failed)
        return 1;
    char message[1024];
    if (ExcelHost_SaveWorkbook(workbook, argv[1], SAVE_REPLACE | SAVE_CLOSE, nullptr, message) < 0) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    ExcelRpt_ApplicationQuit(application);
    return 0;
}
