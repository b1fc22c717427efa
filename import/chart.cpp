/*
 * The chart of a result sheet: a line chart of the level over time and, when
 * the sheet has a limit, of the limit, or for the band tests of both band
 * edges. Column A gives the category labels, each further column a series.
 */
#include "import/import.h"

#include "g168/g168.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "state/state.h"

#include <math.h>
#include <stdio.h>

#define CHART_LEFT 252.0 /* points */
#define CHART_TOP 144.0
#define CHART_WIDTH 432.0
#define CHART_HEIGHT 288.0
#define CHART_FORMAT 10     /* built-in format of the line gallery */
#define MOST_TIME_LABELS 10 /* what the time axis' 432 points show without overlapping */

/* The spacing of the time labels, in samples: 1, 2 or 5 times a power of
   ten, the smallest that leaves at most MOST_TIME_LABELS labels, so that
   they step by round times (whole seconds for 0.1 s samples, and so on). */
int timeLabelSpacing(int samples)
{
    for (int power = 1;; power *= 10)
        for (int step : {1, 2, 5})
            if ((samples + step * power - 1) / (step * power) <= MOST_TIME_LABELS || step * power >= 10000)
                return step * power;
}

/* LibreOffice ignores the label spacing and spaces the labels itself so
   that the first ones just touch; the later, wider times then run together
   ("12.115.118.1"). Labels all as wide as the widest plus one blank keep
   apart there too. */
#define MOST_PADDING 16 /* blanks before a time's label at most */
void timeLabelFormat(char *format, int size, double lastTime, int decimals)
{
    int pad = 1;
    for (double t = fabs(lastTime); t >= 10 && pad < MOST_PADDING; t /= 10)
        pad++;
    snprintf(format, size, "%.*s0%s%.*s", pad, "????????????????", decimals > 0 ? "." : "",
             decimals > 0 ? decimals : 0, "000000000");
}

#define FAIL_MARK_COLOUR 0xC00000 /* dark red, dark in greyscale too */

/* Each failing sample of the level (series 0) marked by a dot. Returns 0,
   or -1 with the reason in is->error. */
static int markFailingSamples(ImportState *is, workbook_host::Chart &chart)
{
    for (int i = 0; i < is->lastRow - 1; i++) {
        double margin;
        if (judgeSample(is->testIndex, is->specLimit[i], is->level[i], &margin) != VERDICT_FAIL)
            continue;
        if (workbook_host::setSeriesFill(chart, 0, i, FAIL_MARK_COLOUR, is->error) < 0 ||
            workbook_host::setSeriesLine(chart, 0, i, FAIL_MARK_COLOUR, is->error) < 0)
            return -1;
    }
    return 0;
}

/* For reading: the time labels below the plot even when the levels are
   all negative (the time axis crosses at 0 dB, at the top), spaced apart,
   with the interval's decimals, and whole decibels on the level axis. Like
   the tick marks, these only change the look: they are not examined. */
static void setTimeAndLevelLabels(ImportState *is, workbook_host::Chart &chart)
{
    using namespace workbook_host;
    char ignored[ERROR_TEXT_SIZE], timeFormat[32];
    setLabelsLow(chart, AXIS_CATEGORY, true);
    setLabelSpacing(chart, timeLabelSpacing(is->lastRow - 1), ignored);
    setAxisNumberFormat(chart, AXIS_VALUE, "0", ignored);
    timeLabelFormat(timeFormat, sizeof timeFormat, is->record.deltaT * (is->lastRow - 1),
                    intervalDecimals(is->record.deltaT));
    setAxisNumberFormat(chart, AXIS_CATEGORY, timeFormat, ignored);
}

int addResultChart(ImportState *is)
{
    int status =
        ExcelRpt_ChartAddtoWorksheet(is->sheet, CHART_LEFT, CHART_TOP, CHART_WIDTH, CHART_HEIGHT, &is->chart);
    if (status < 0)
        return status;
    int band = is->specStatus == 0 && isBandTest(is->testIndex);
    char range[40];
    int series = is->specStatus != 0 ? 1 : band ? 3 : 2;
    int length = snprintf(range, sizeof range, "A2:%c%d", 'A' + series, is->lastRow);
    /* The baseline's levels come after the series above, which stay as
       they are. */
    if (is->baselineSeries)
        snprintf(range + length, sizeof range - length, ",%s2:%s%d", BASELINE_COLUMN, BASELINE_COLUMN,
                 is->lastRow);
    status =
        ExcelRpt_ChartWizard(is->chart, is->sheet, range, ExRConst_GalleryLine, CHART_FORMAT, ExRConst_Columns, 1,
                             0, 0, is->record.testName, "Time(sec)", "Level(dB)", nullptr);
    if (status < 0)
        return status;
    workbook_host::Chart *chart;
    if (workbook_host::chartOfHandle(is->chart, &chart, is->error) < 0)
        return -1;
    /* Each failing sample is a dot on the level's line, as on the HTML
       report's charts, so that a printed chart shows where it fails; the
       level stays the first series. */
    if (is->specStatus == 0 && markFailingSamples(is, *chart) < 0)
        return -1;
    if (is->baselineSeries &&
        workbook_host::setSeriesLine(*chart, series, -1, BASELINE_LINE_COLOUR, is->error) < 0)
        return -1;
    ExcelRpt_SetChartAxisAttribute(is->chart, ER_CH_AXIS_CATEGORY, ER_CH_AXIS_PRIMARY, ER_CH_ATTR_MAJOR_TICK_MARK,
                                   ExRConst_TickMarkNone);
    setTimeAndLevelLabels(is, *chart);
    return status;
}
