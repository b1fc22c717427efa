/*
 * The Summary sheet: one row per run of the import, with the run's sheet name
 * as a link to that sheet, its test and conditions, its counts, its worst
 * margin and its verdict, coloured as on the run sheets, and why a run has
 * neither PASS nor FAIL as its limit's lookup recorded it; a line of totals
 * above the table, its heading row frozen and an autofilter over it, and a
 * chart of the worst margins beside it. It is
 * made from the import state's runs once every run is written, put before the first sheet so
 * that no other sheet moves relative to the rest, and shown on opening.
 *
 * A run's sheet may already be called "Summary" (its test name says so); the
 * Summary sheet then takes "Summary (2)", "Summary (3)" ..., and run sheets
 * keep the names they were given.
 */
#include "import/import.h"

#include "g168/g168.h"
#include "import/baseline.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "sheet/sheet.h"
#include "state/state.h"

#include <stdio.h>
#include <string.h>

#include <string>

#define SUMMARY_NAME "Summary"
#define TOTALS_ROW 1
#define HEADING_ROW 2
#define FIRST_RUN_ROW 3
#define CELL_SIZE 16
#define TOTALS_SIZE 128 /* the line of totals */

/* Headings of the table's columns, left to right; the conditions only for
   the layouts that record them. */
static const char *const headingsBefore[] = {"Sheet Name", "Test Name", "Date", "Time", "Span", "Channel(s)"};
static const char *const headingsConditions[] = {"L Rin", "L Sgen", "Hybrid Level", "Hybrid Delay"};
static const char *const headingsAfter[] = {
    "Samples",          "Limit Source",         "FAIL Count", "First FAIL(sec)",
    "Worst Margin(dB)", "Worst Margin At(sec)", "Verdict",    "Reason"};

/* With a baseline, three more: the baseline run's verdict and worst margin,
   and the change. */
static const char *const headingsBaseline[] = {"Baseline Verdict", "Baseline Worst Margin(dB)", "Change"};

#define COUNT(list) ((int)(sizeof list / sizeof list[0]))
#define WORST_MARGIN_AFTER 4 /* "Worst Margin(dB)" in headingsAfter */

/* A row being written left to right: each put fills the next column. The
   first failing call ends the row; later puts do nothing. */
namespace {
typedef struct RowWriter {
    int sheet;
    int row;
    int column;  /* 0-based, next to fill */
    int status;  /* the automation status of the row so far */
    int *widest; /* per column, the most characters written so far */
} RowWriter;
} // namespace

/* The verdict colours of the Summary, which is handed on and printed: a
   darker green and red than the run sheets' 0x00FF00 and 0xFF0000, so that
   each reads on white at a contrast of at least 4.5:1 (7.7:1 and 6.5:1). */
#define SUMMARY_GREEN 0x006100
#define SUMMARY_RED 0xC00000

static int summaryColour(int verdict)
{
    return verdict == VERDICT_PASS ? SUMMARY_GREEN : verdict == VERDICT_FAIL ? SUMMARY_RED : COLOUR_BLACK;
}

static void cellName(char *cell, int column, int row)
{
    /* The table has fewer than 26 columns: one letter each. */
    snprintf(cell, CELL_SIZE, "%c%d", 'A' + column, row);
}

static int hasConditions(int layout)
{
    return layout == LAYOUT_CONDITIONS || layout == LAYOUT_JITTER;
}

static int tableColumns(const ImportState *is)
{
    return COUNT(headingsBefore) + (hasConditions(is->layout) ? COUNT(headingsConditions) : 0) +
           COUNT(headingsAfter) + (is->settings.baseline ? COUNT(headingsBaseline) : 0);
}

/* Notes how many characters (not bytes) the next column's text shows. */
static void noteWidth(RowWriter *w, const char *text)
{
    int characters = 0;
    for (const char *c = text; *c; c++)
        characters += ((unsigned char)*c & 0xC0) != 0x80;
    if (characters > w->widest[w->column])
        w->widest[w->column] = characters;
}

static void putText(RowWriter *w, const char *text)
{
    noteWidth(w, text);
    char cell[CELL_SIZE];
    cellName(cell, w->column++, w->row);
    if (w->status >= 0)
        w->status = ExcelRpt_SetCellValue(w->sheet, cell, ExRConst_dataString, text);
}

/* Writes a number into the next column, noting the width of shown, and
   gives it format (unless null) as its number format. */
static void writeNumber(RowWriter *w, double value, const char *shown, const char *format)
{
    noteWidth(w, shown);
    char cell[CELL_SIZE];
    cellName(cell, w->column++, w->row);
    if (w->status >= 0)
        w->status = ExcelRpt_WriteData(w->sheet, cell, ExRConst_dataDouble, 1, 1, &value);
    if (format && w->status >= 0)
        w->status = ExcelRpt_SetCellRangeAttribute(w->sheet, cell, ER_CR_ATTR_NUMBER_FORMAT, format);
}

static void putNumber(RowWriter *w, double value)
{
    char shown[32]; /* as a reader's General format shows it */
    snprintf(shown, sizeof shown, "%.10g", value);
    writeNumber(w, value, shown, nullptr);
}

/* A number shown with a fixed count of decimals (0 to 9), through the
   number format "0", "0.0", "0.00" ... */
static void putFixed(RowWriter *w, double value, int decimals)
{
    char shown[400], format[16] = "0";
    snprintf(shown, sizeof shown, "%.*f", decimals, value);
    if (decimals > 0) {
        format[1] = '.';
        memset(format + 2, '0', decimals);
        format[2 + decimals] = '\0';
    }
    writeNumber(w, value, shown, format);
}

static void putNothing(RowWriter *w)
{
    w->column++;
}

/* A condition as the record holds it: a number when the whole field is one,
   so that the table sorts and filters by it, otherwise its text. */
static void putCondition(RowWriter *w, const char *field)
{
    int length = (int)strlen(field);
    double value;
    int used = ScanNumber(field, length, &value);
    while (used > 0 && used < length && (field[used] == ' ' || field[used] == '\t'))
        used++;
    if (used > 0 && used == length)
        putNumber(w, value);
    else if (length > 0)
        putText(w, field);
    else
        putNothing(w);
}

static void putLink(RowWriter *w, const char *sheetName)
{
    noteWidth(w, sheetName);
    char cell[CELL_SIZE];
    cellName(cell, w->column++, w->row);
    if (w->status >= 0)
        w->status = ExcelRpt_SetCellLink(w->sheet, cell, sheetName, sheetName, "A1");
}

static void putVerdict(RowWriter *w, int verdict)
{
    char cell[CELL_SIZE];
    cellName(cell, w->column, w->row);
    putText(w, verdictName(verdict));
    if (w->status >= 0)
        w->status = ExcelRpt_SetCellRangeAttribute(w->sheet, cell, ER_CR_ATTR_FONT_COLOR, summaryColour(verdict));
}

/* A regression's change cell: white on the dark red, so that it stands
   out on screen and, as the darkest cell of its row, in greyscale print. */
#define REGRESSION_FILL SUMMARY_RED
#define REGRESSION_TEXT 0xFFFFFF

/* The baseline's verdict and worst margin and the change; the verdict
   empty for a new run. */
static void putBaseline(RowWriter *w, const RunBaseline &baseline)
{
    if (baseline.change == CHANGE_NEW) {
        putNothing(w);
        putNothing(w);
    } else {
        putVerdict(w, baseline.verdict);
        if (baseline.hasMargin)
            putFixed(w, baseline.worstMargin, LEVEL_DECIMALS);
        else
            putNothing(w);
    }
    char cell[CELL_SIZE];
    cellName(cell, w->column, w->row);
    putText(w, changeName(baseline.change));
    if (w->status >= 0 && baseline.change == CHANGE_REGRESSION) {
        w->status = ExcelRpt_SetCellRangeAttribute(w->sheet, cell, ER_CR_ATTR_BGCOLOR, REGRESSION_FILL);
        if (w->status >= 0)
            w->status = ExcelRpt_SetCellRangeAttribute(w->sheet, cell, ER_CR_ATTR_FONT_COLOR, REGRESSION_TEXT);
    } else if (w->status >= 0 && baseline.change == CHANGE_FIXED)
        w->status = ExcelRpt_SetCellRangeAttribute(w->sheet, cell, ER_CR_ATTR_FONT_COLOR, SUMMARY_GREEN);
}

/* A baseline run that no run of the file matched, after the runs: its
   identity in place of a sheet, its test and conditions as the baseline
   has them, and its verdict and margin there. */
static int writeMissingRow(const ImportState *is, int sheet, int row, const RunFacts &run, int *widest)
{
    RowWriter w = {sheet, row, 0, 0, widest};
    const ResultRecord &r = run.record;
    putText(&w, identityName(run).c_str());
    putText(&w, r.testName);
    putText(&w, r.date);
    putText(&w, r.time);
    putText(&w, r.spanName);
    putText(&w, r.channels);
    if (hasConditions(is->layout)) {
        putCondition(&w, r.lRin);
        putCondition(&w, r.lSgen);
        putCondition(&w, r.hybridLevel);
        putCondition(&w, r.hybridDelay);
    }
    for (int i = 0; i < COUNT(headingsAfter); i++)
        putNothing(&w);
    putBaseline(&w, run.baseline);
    return w.status;
}

static int writeRunRow(const ImportState *is, int sheet, int row, const RunFacts &run, int *widest)
{
    RowWriter w = {sheet, row, 0, 0, widest};
    const ResultRecord &r = run.record;
    putLink(&w, run.sheetName);
    putText(&w, r.testName);
    putText(&w, r.date);
    putText(&w, r.time);
    putText(&w, r.spanName);
    putText(&w, r.channels);
    if (hasConditions(is->layout)) {
        putCondition(&w, r.lRin);
        putCondition(&w, r.lSgen);
        putCondition(&w, r.hybridLevel);
        putCondition(&w, r.hybridDelay);
    }
    putNumber(&w, run.samples);
    putText(&w, limitSourceName(run.limitSource));
    putNumber(&w, run.failCount);
    /* Times to the interval's decimals, the margin to 0.01 dB: what the
       sheet's own cells give, without binary noise, and shown with just
       those decimals. */
    double dt = r.deltaT;
    int timeDecimals = intervalDecimals(dt);
    if (run.failCount > 0)
        putFixed(&w, roundTime(run.firstFailTime, dt), timeDecimals);
    else
        putNothing(&w);
    if (run.hasMargin) {
        putFixed(&w, roundLevel(run.worstMargin), LEVEL_DECIMALS);
        putFixed(&w, roundTime(run.worstMarginTime, dt), timeDecimals);
    } else {
        putNothing(&w);
        putNothing(&w);
    }
    putVerdict(&w, run.verdict);
    std::string reason = runReason(run);
    if (reason.empty())
        putNothing(&w);
    else
        putText(&w, reason.c_str());
    if (is->settings.baseline)
        putBaseline(&w, run.baseline);
    return w.status;
}

static int writeHeadings(const ImportState *is, int sheet, int *widest)
{
    RowWriter w = {sheet, HEADING_ROW, 0, 0, widest};
    for (const char *heading : headingsBefore)
        putText(&w, heading);
    if (hasConditions(is->layout))
        for (const char *heading : headingsConditions)
            putText(&w, heading);
    for (const char *heading : headingsAfter)
        putText(&w, heading);
    if (is->settings.baseline)
        for (const char *heading : headingsBaseline)
            putText(&w, heading);
    char range[2 * CELL_SIZE], last[CELL_SIZE];
    cellName(last, tableColumns(is) - 1, HEADING_ROW);
    snprintf(range, sizeof range, "A%d:%s", HEADING_ROW, last);
    if (w.status >= 0)
        w.status = ExcelRpt_SetCellRangeAttribute(sheet, range, ER_CR_ATTR_BGCOLOR, COLOUR_LABEL);
    return w.status;
}

/* Each column as wide as its widest heading or value, with a margin of two
   characters for the autofilter's button, up to WIDEST_COLUMN (a longer
   reason is cut at the sheet's edge). */
#define WIDEST_COLUMN 60
static int setWidths(const ImportState *is, int sheet, const int *widest)
{
    int status = 0;
    for (int column = 0; status >= 0 && column < tableColumns(is); column++) {
        char cell[CELL_SIZE];
        cellName(cell, column, 1);
        double width = widest[column] + 2 < WIDEST_COLUMN ? widest[column] + 2 : WIDEST_COLUMN;
        status = ExcelRpt_SetCellRangeAttribute(sheet, cell, ER_CR_ATTR_COLUMN_WIDTH, width);
    }
    return status;
}

/* The chart of the worst margins: a column per run in sheet order, named
   by its sheet, beside the table from the heading row down, wider with more
   runs up to what a landscape page holds. FAIL runs (their margin is
   positive: the level beyond the limit) get a dark red bar, the others a
   light green one, each outlined, so that the two differ in lightness and
   stay apart in black-and-white print. A table without any margin gets no
   chart. Like the run sheets' chart settings, the look is not examined. */
#define MARGIN_CHART_GAP 12.0 /* points between the table and the chart */
#define MARGIN_CHART_TOP 15.0 /* the heading row's top, points */
#define MARGIN_CHART_HEIGHT 360.0
#define MARGIN_CHART_NARROWEST 360.0
#define MARGIN_CHART_WIDEST 720.0
#define MARGIN_CHART_PER_RUN 16.0
#define PASS_BAR 0xA9D08E /* light green */
#define PASS_OUTLINE SUMMARY_GREEN
#define FAIL_BAR SUMMARY_RED
#define FAIL_OUTLINE COLOUR_BLACK
static int addMarginChart(const ImportState *is, int sheet)
{
    int runs = (int)is->runs.size(), withMargin = 0;
    for (const RunFacts &run : is->runs)
        withMargin += run.hasMargin;
    if (withMargin == 0)
        return 0;
    int marginColumn =
        COUNT(headingsBefore) + (hasConditions(is->layout) ? COUNT(headingsConditions) : 0) + WORST_MARGIN_AFTER;
    char beside[CELL_SIZE], first[CELL_SIZE], last[CELL_SIZE], range[4 * CELL_SIZE];
    cellName(beside, tableColumns(is), 1);
    cellName(first, marginColumn, FIRST_RUN_ROW);
    cellName(last, marginColumn, FIRST_RUN_ROW + runs - 1);
    snprintf(range, sizeof range, "A%d:A%d,%s:%s", FIRST_RUN_ROW, FIRST_RUN_ROW + runs - 1, first, last);
    double left, width = 100.0 + MARGIN_CHART_PER_RUN * runs;
    width = width < MARGIN_CHART_NARROWEST ? MARGIN_CHART_NARROWEST
            : width > MARGIN_CHART_WIDEST  ? MARGIN_CHART_WIDEST
                                           : width;
    int chart = 0;
    int status = ExcelRpt_GetCellRangeAttribute(sheet, beside, ER_CR_ATTR_LEFT, &left);
    if (status >= 0)
        status = ExcelRpt_ChartAddtoWorksheet(sheet, left + MARGIN_CHART_GAP, MARGIN_CHART_TOP, width,
                                              MARGIN_CHART_HEIGHT, &chart);
    if (status < 0)
        return status;
    status =
        ExcelRpt_ChartWizard(chart, sheet, range, ExRConst_GalleryColumn, 1, ExRConst_Columns, 1, 0, 0,
                             "Worst margin by run: FAIL dark, PASS light", nullptr, "Worst Margin(dB)", nullptr);
    if (status >= 0)
        status = ExcelRpt_SetChartSeriesAttribute(chart, 1, 0, ER_CH_ATTR_FILL_COLOR, PASS_BAR);
    if (status >= 0)
        status = ExcelRpt_SetChartSeriesAttribute(chart, 1, 0, ER_CH_ATTR_LINE_COLOR, PASS_OUTLINE);
    for (int i = 0; status >= 0 && i < runs; i++)
        if (is->runs[(size_t)i].verdict == VERDICT_FAIL) {
            status = ExcelRpt_SetChartSeriesAttribute(chart, 1, i + 1, ER_CH_ATTR_FILL_COLOR, FAIL_BAR);
            if (status >= 0)
                status = ExcelRpt_SetChartSeriesAttribute(chart, 1, i + 1, ER_CH_ATTR_LINE_COLOR, FAIL_OUTLINE);
        }
    /* The sheet names below the plot whatever the margins' signs, and
       whole decibels. */
    if (status >= 0)
        status = ExcelRpt_SetChartAxisAttribute(chart, ER_CH_AXIS_CATEGORY, ER_CH_AXIS_PRIMARY,
                                                ER_CH_ATTR_TICK_LABEL_POSITION, ExRConst_TickLabelPositionLow);
    if (status >= 0)
        status = ExcelRpt_SetChartAxisAttribute(chart, ER_CH_AXIS_VALUE, ER_CH_AXIS_PRIMARY,
                                                ER_CH_ATTR_NUMBER_FORMAT, "0");
    CA_DiscardObjHandle(chart);
    return status;
}

/* The heading row and the totals above it stay in view; the autofilter
   covers the headings and every run. */
static int setView(const ImportState *is, int sheet)
{
    char freeze[CELL_SIZE], last[CELL_SIZE], range[2 * CELL_SIZE];
    cellName(freeze, 0, FIRST_RUN_ROW);
    cellName(last, tableColumns(is) - 1, HEADING_ROW + (int)is->runs.size());
    snprintf(range, sizeof range, "A%d:%s", HEADING_ROW, last);
    int status = ExcelRpt_FreezePanes(sheet, freeze);
    if (status >= 0)
        status = ExcelRpt_SetAutoFilter(sheet, range);
    if (status >= 0)
        status = ExcelRpt_ActivateWorksheet(sheet);
    return status;
}

/* Names the new sheet "Summary" or, when a run's sheet holds that name in
   any letter case, the first of "Summary (2)", "Summary (3)" ... that no
   sheet holds. The search ends: the workbook has fewer sheets than names. */
static int nameSummary(int sheet)
{
    char name[SHEET_NAME_SIZE];
    CopyText(name, SHEET_NAME_SIZE, SUMMARY_NAME, -1);
    int status;
    for (int n = 2; (status = ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, name)) == EXCEL_E_NAME_TAKEN;
         n++)
        snprintf(name, SHEET_NAME_SIZE, "%s (%d)", SUMMARY_NAME, n);
    return status;
}

void runTotals(const std::vector<RunFacts> &runs, char *text, int size)
{
    int count[VERDICT_FAIL + 1] = {0, 0, 0, 0};
    for (const RunFacts &run : runs)
        count[run.verdict]++;
    int total = (int)runs.size();
    snprintf(text, size, "%d %s: %d PASS, %d FAIL, %d NoRq, %d no limit", total, total == 1 ? "run" : "runs",
             count[VERDICT_PASS], count[VERDICT_FAIL], count[VERDICT_NORQ], count[VERDICT_NO_LIMIT]);
}

int writeSummarySheet(const ImportState *is, char *err)
{
    int sheet;
    int status = ExcelRpt_WorksheetNew(is->workbook, 1, &sheet);
    if (status < 0)
        return automationError(err, status);
    char totals[TOTALS_SIZE], cell[CELL_SIZE];
    runTotals(is->runs, totals, TOTALS_SIZE);
    cellName(cell, 0, TOTALS_ROW);
    status = nameSummary(sheet);
    if (status >= 0)
        status = ExcelRpt_SetCellValue(sheet, cell, ExRConst_dataString, totals);
    int widest[26] = {0}; /* per table column; the table has fewer than 26 */
    if (status >= 0)
        status = writeHeadings(is, sheet, widest);
    for (size_t i = 0; status >= 0 && i < is->runs.size(); i++)
        status = writeRunRow(is, sheet, FIRST_RUN_ROW + (int)i, is->runs[i], widest);
    /* The missing runs after one empty row, under a line of their own. */
    int missingRow = FIRST_RUN_ROW + (int)is->runs.size() + 1;
    if (status >= 0 && !is->missingRuns.empty()) {
        cellName(cell, 0, missingRow);
        status = ExcelRpt_SetCellValue(sheet, cell, ExRConst_dataString,
                                       "Missing now: runs of the baseline that this file does not hold");
    }
    for (size_t i = 0; status >= 0 && i < is->missingRuns.size(); i++)
        status = writeMissingRow(is, sheet, missingRow + 1 + (int)i, is->missingRuns[i], widest);
    if (status >= 0)
        status = setWidths(is, sheet, widest);
    if (status >= 0)
        status = addMarginChart(is, sheet);
    if (status >= 0)
        status = setView(is, sheet);
    /* Printed one page wide, the totals and headings atop every page. */
    if (status >= 0)
        status = setSheetPrinting(sheet, "1:2", 0, is->path, err);
    CA_DiscardObjHandle(sheet);
    return status < 0 ? automationError(err, status) : 0;
}
