/*
 * The Summary sheet: one row per run of the import, with the run's sheet name
 * as a link to that sheet, its test and conditions, its counts, its worst
 * margin and its verdict, coloured as on the run sheets, and why a run has
 * neither PASS nor FAIL as its limit's lookup recorded it; a line of totals
 * above the table, its heading row frozen and an autofilter over it. Below
 * it a link to the Overview sheet, which holds a row per G.168 test (its
 * runs, how many FAIL and PASS, its worst margin and the sheet of the run
 * that has it) and a chart of the worst margins: a bar per run for a short
 * suite, a bar per test for a long one, so that no chart has more bars than
 * it can name. The overview has a sheet of its own so that it prints under
 * its own headings, not under the run table's, which repeat atop every
 * printed page of the Summary. Both are made from the import state's runs
 * once every run is written: the Summary put before the first sheet and
 * shown on opening, the Overview after the last, so that no other sheet
 * moves relative to the rest.
 *
 * A run's sheet may already be called "Summary" or "Overview" (its test
 * name says so); the sheet then takes "Summary (2)", "Summary (3)" ... or
 * "Overview (2)" ..., and run sheets keep the names they were given.
 */
#include "import/import.h"

#include "g168/g168.h"
#include "import/baseline.h"
#include "import/history.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "sheet/sheet.h"
#include "state/state.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#define SUMMARY_NAME "Summary"
#define OVERVIEW_NAME "Overview"
#define TOTALS_ROW 1 /* on both sheets */
#define HEADING_ROW 2
#define FIRST_RUN_ROW 3
/* What the link to the Overview below the missing runs needs of a sheet's
   rows (summarySheetRows): a blank row and its own. */
#define LINK_ROWS 2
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
static const char NOISE_HEADING[] = "Noise Reference"; /* after Reason, when a run used one */
static const char *const headingsBaseline[] = {"Baseline Verdict", "Baseline Worst Margin(dB)", "Change"};

/* With a history of earlier builds, one more: the run's verdicts across
   them in a few words (historyText). */
static const char *const headingsHistory[] = {"History"};

/* The overview's headings, on the Overview sheet from column A. */
static const char *const overviewHeadings[] = {"Test",     "Runs", "FAIL Runs", "PASS Runs", "Worst Margin(dB)",
                                               "Worst Run"};

#define COUNT(list) ((int)(sizeof(list) / sizeof((list)[0])))
#define WORST_MARGIN_AFTER 4 /* "Worst Margin(dB)" in headingsAfter */
#define OVERVIEW_COLUMN 0    /* column A of the Overview */
#define OVERVIEW_MARGIN 4    /* "Worst Margin(dB)" in overviewHeadings */
#define TABLE_COLUMNS_MOST 26

/* A row being written left to right on the model of its sheet: each put
   fills the next column. The first failing put ends the row; later puts do
   nothing. */
namespace {
typedef struct RowWriter {
    workbook_host::Workbook *book;
    workbook_host::Sheet *sheet;
    int row;      /* 1-based, as the sheet shows it */
    int column;   /* 0-based, next to fill */
    int status;   /* 0, or -1 once a put failed, with the reason in err */
    int *widest;  /* per column, the most characters of a value written so far */
    bool heading; /* a heading row: only its longest word counts, the rest wraps */
    char *err;    /* ERROR_TEXT_SIZE bytes */
} RowWriter;
} // namespace

/* A writer of row (1-based) of the sheet of handle sheet from column on;
   one whose sheet cannot be reached has failed already. */
static RowWriter rowWriter(int sheet, int row, int column, int *widest, bool heading, char *err)
{
    RowWriter w = {nullptr, nullptr, row, column, 0, widest, heading, err};
    if (workbook_host::sheetOfHandle(sheet, &w.book, &w.sheet, err) < 0)
        w.status = -1;
    return w;
}

/* Cells of the table: 0-based columns of 1-based rows, as the model takes
   them. */
static workbook_host::CellRange tableRange(int firstColumn, int firstRow, int lastColumn, int lastRow)
{
    return workbook_host::CellRange{firstRow - 1, firstColumn, lastRow - 1, lastColumn};
}

/* The text colour of the cell at column of w's row. */
static void colourCell(RowWriter *w, int column, int colour)
{
    if (w->status >= 0)
        w->status = workbook_host::setFontColour(*w->book, *w->sheet, tableRange(column, w->row, column, w->row),
                                                 colour, w->err);
}

/* The verdict colours of the Summary, which is handed on and printed: a
   darker green and red than the run sheets' 0x00FF00 and 0xFF0000, so that
   each reads on white at a contrast of at least 4.5:1 (7.7:1 and 6.5:1). */
#define SUMMARY_GREEN 0x006100
#define SUMMARY_RED 0xC00000

static int summaryColour(int verdict)
{
    return verdict == VERDICT_PASS ? SUMMARY_GREEN : verdict == VERDICT_FAIL ? SUMMARY_RED : COLOUR_BLACK;
}

/* The table has fewer than 26 columns: one letter each. */
static void tableCell(char *cell, int column, int row)
{
    cellName(cell, (char)('A' + column), row);
}

static int hasConditions(int layout)
{
    return layout == LAYOUT_CONDITIONS || layout == LAYOUT_JITTER;
}

/* Whether a run's limit was computed from the noise reference, which the
   table then names in a column of its own. */
static int usesNoiseReference(const ImportState *is)
{
    for (const RunFacts &run : is->runs)
        if (run.noiseSource != NOISE_UNUSED)
            return 1;
    return 0;
}

static int tableColumns(const ImportState *is)
{
    return COUNT(headingsBefore) + (hasConditions(is->layout) ? COUNT(headingsConditions) : 0) +
           COUNT(headingsAfter) + usesNoiseReference(is) + (is->settings.baseline ? COUNT(headingsBaseline) : 0) +
           (is->settings.history ? COUNT(headingsHistory) : 0);
}

/* The column of a heading of headingsAfter. */
static int afterColumn(const ImportState *is, int k)
{
    return COUNT(headingsBefore) + (hasConditions(is->layout) ? COUNT(headingsConditions) : 0) + k;
}

/* The format's most: a column 255 characters wide, a row 409 points high. */
#define COLUMN_WIDTH_MOST 255
#define ROW_HEIGHT_MOST 409.0

/* How wide Gnumeric draws a text, in the characters of a column's width.
   Where the workbook's font (Calibri) is missing, as on a Debian desktop,
   LibreOffice and Gnumeric both draw it in DejaVu Sans, and Gnumeric at a
   size at which its digit takes 1.343 characters of a column (measured in
   its PDF, ssconvert 1.12.55, as the narrowest column that shows a text
   whole); LibreOffice's digit takes less than one. So a text's width in
   Gnumeric is its glyphs' advances, DejaVu Sans's own for printable ASCII
   in 1/2048 em, and the cell's margins: a text that wraps (the headings,
   the long texts) needs up to 0.36 characters more, one that does not up
   to 0.27 less; the margins below keep a tenth or more to spare. A
   character beyond ASCII counts as wide as the widest, "@"; a number's "-"
   is drawn as the wider minus sign (U+2212). */
static const unsigned short glyphAdvance[95] = {
    651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,
    1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087,
    2048, 1401, 1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612,
    1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403, 1251, 1403, 799,  690,  799,  1716, 1024,
    1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253,
    1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716};
#define GLYPH_WIDEST 2048
#define GLYPH_DIGIT 1303
#define GLYPH_MINUS 1716
#define DIGIT_CHARACTERS 1.343 /* a digit in Gnumeric, in characters of a column's width */
#define WRAPPED_MARGINS 0.46   /* characters a wrapping cell needs beyond its text */
#define CELL_MARGINS 0.05      /* and one that does not */

/* The advance of the character that starts at c, 0 for the rest of one
   beyond ASCII. */
static int glyphOf(const char *c, bool number)
{
    unsigned char b = (unsigned char)*c;
    if ((b & 0xC0) == 0x80)
        return 0;
    return b == '-' && number ? GLYPH_MINUS : b >= 32 && b < 127 ? glyphAdvance[b - 32] : GLYPH_WIDEST;
}

/* A width in characters of a column from advances. */
static double drawnWidth(long advance)
{
    return DIGIT_CHARACTERS * (double)advance / GLYPH_DIGIT;
}

/* The whole characters a column needs for a text of that advance, in a
   cell that wraps it or not. */
static int drawnCharacters(long advance, bool wraps)
{
    return (int)ceil(drawnWidth(advance) + (wraps ? WRAPPED_MARGINS : CELL_MARGINS));
}

/* The lines text takes wrapped at its blanks in a column width
   characters wide, as Gnumeric draws it (which is wider than LibreOffice
   does); a word longer than a line is broken. */
static int wrappedLines(const char *text, int width)
{
    double room = width - WRAPPED_MARGINS, used = 0, blank = drawnWidth(glyphAdvance[0]);
    long word = 0;
    int lines = 1;
    if (room <= 0)
        return 1;
    for (const char *c = text;; c++) {
        if (*c == ' ' || *c == '\0') {
            if (word > 0) {
                double needed = used > 0 ? used + blank + drawnWidth(word) : drawnWidth(word);
                if (needed > room && used > 0) {
                    lines++;
                    needed = drawnWidth(word);
                }
                int more = (int)ceil(needed / room) - 1;
                lines += more;
                used = needed - more * room;
            }
            word = 0;
            if (*c == '\0')
                return lines;
        } else {
            word += glyphOf(c, false);
        }
    }
}

/* Notes how wide the next column's text wants its column, in characters:
   a value one more than it shows, so that it never touches the next, and
   as wide as Gnumeric draws it; a heading, which wraps at its blanks, so
   its longest word. A number's text is as the reader shows it. */
static void noteWidth(RowWriter *w, const char *text, bool number)
{
    int most = 0;
    for (const char *c = text; *c;) {
        int characters = 0;
        long advance = 0;
        for (; *c && !(w->heading && *c == ' '); c++) {
            characters += ((unsigned char)*c & 0xC0) != 0x80;
            advance += glyphOf(c, number);
        }
        int wanted = drawnCharacters(advance, w->heading);
        wanted = wanted > characters + 1 ? wanted : characters + 1;
        most = wanted > most ? wanted : most;
        if (*c)
            c++;
    }
    /* A number near 1e300 is shown with some 300 digits: its column is as
       wide as a column can be, and the cell shows it as the reader does. */
    if (most > COLUMN_WIDTH_MOST)
        most = COLUMN_WIDTH_MOST;
    if (most > w->widest[w->column])
        w->widest[w->column] = most;
}

/* Makes a row (1-based) as tall as its most lines; a row of one line
   keeps the default height. Returns 0, or -1 with the reason in err. */
static int setRowLines(workbook_host::Sheet &sheet, int row, int lines, char *err)
{
    if (lines <= 1)
        return 0;
    double height = 15.0 * lines;
    return workbook_host::setRowHeight(sheet, row - 1, height < ROW_HEIGHT_MOST ? height : ROW_HEIGHT_MOST, err);
}

static void putText(RowWriter *w, const char *text)
{
    noteWidth(w, text, false);
    int column = w->column++;
    if (w->status >= 0)
        workbook_host::setCellText(*w->book, *w->sheet, w->row - 1, column, text);
}

/* Writes a number into the next column, noting the width of shown, and
   gives it format (unless null) as its number format. */
static void writeNumber(RowWriter *w, double value, const char *shown, const char *format)
{
    noteWidth(w, shown, true);
    int column = w->column++;
    if (w->status >= 0)
        workbook_host::setCellNumber(*w->sheet, w->row - 1, column, value);
    if (format && w->status >= 0)
        w->status = workbook_host::setNumberFormat(*w->book, *w->sheet, tableRange(column, w->row, column, w->row),
                                                   format, w->err);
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
    noteWidth(w, sheetName, false);
    int column = w->column++;
    if (w->status >= 0)
        w->status = workbook_host::setCellLink(*w->book, *w->sheet, w->row - 1, column, sheetName, sheetName, 0, 0,
                                               w->err);
}

static void putVerdict(RowWriter *w, int verdict)
{
    int column = w->column;
    putText(w, verdictName(verdict));
    colourCell(w, column, summaryColour(verdict));
}

/* The change cell of what fails --strict=regressions (a regression, a new
   failure, a missing run): white on the dark red, so that it stands out on
   screen and, as the darkest cell of its row, in greyscale print. */
#define REGRESSION_FILL SUMMARY_RED
#define REGRESSION_TEXT 0xFFFFFF

/* The baseline's verdict and worst margin and the change; the verdict
   empty for a new run. */
static void putBaseline(RowWriter *w, const RunFacts &run)
{
    const RunBaseline &baseline = run.baseline;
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
    int column = w->column;
    /* "new failure" for a new run that FAILs: what the gate names. */
    putText(w, changeLabel(run));
    /* What fails --strict=regressions stands out: white on dark red. */
    if (w->status >= 0 && failsGate(run, GATE_REGRESSIONS)) {
        w->status = workbook_host::setFill(*w->book, *w->sheet, tableRange(column, w->row, column, w->row),
                                           REGRESSION_FILL, w->err);
        colourCell(w, column, REGRESSION_TEXT);
    } else if (baseline.change == CHANGE_WORSE)
        colourCell(w, column, SUMMARY_RED);
    else if (baseline.change == CHANGE_FIXED)
        colourCell(w, column, SUMMARY_GREEN);
}

/* The fields of a run's record that its row shows after its name: the test,
   when and where it ran, and for layouts with conditions the levels and the
   hybrid's. */
static void putRecordFields(RowWriter *w, const ResultRecord &r, int layout)
{
    putText(w, r.testName);
    putText(w, r.date);
    putText(w, r.time);
    putText(w, r.spanName);
    putText(w, r.channels);
    if (hasConditions(layout)) {
        putCondition(w, r.lRin);
        putCondition(w, r.lSgen);
        putCondition(w, r.hybridLevel);
        putCondition(w, r.hybridDelay);
    }
}

/* A baseline run that no run of the file matched, after the runs: its
   identity in place of a sheet, its test and conditions as the baseline
   has them, and its verdict and margin there. */
static int writeMissingRow(ImportState *is, int sheet, int row, const RunFacts &run, int *widest, char *err)
{
    RowWriter w = rowWriter(sheet, row, 0, widest, false, err);
    const ResultRecord &r = run.record;
    /* The identity wraps within the sheet names' column rather than
       widen it. */
    int kept = widest[0];
    putText(&w, identityName(run).c_str());
    widest[0] = kept;
    putRecordFields(&w, r, is->layout);
    for (int i = 0; i < COUNT(headingsAfter); i++)
        putNothing(&w);
    if (usesNoiseReference(is))
        putNothing(&w);
    putBaseline(&w, run);
    if (is->settings.history)
        putNothing(&w);
    return w.status;
}

/* The run's History cell: its verdicts across the builds in a few words. */
static void putHistory(RowWriter *w, const ImportState *is, const RunFacts &run)
{
    const std::vector<std::string> *names = is->settings.history->names;
    std::string text = names ? historyText(run.history, *names) : "";
    if (text.empty())
        putNothing(w);
    else
        putText(w, text.c_str());
}

static int writeRunRow(ImportState *is, int sheet, int row, const RunFacts &run, int *widest, char *err)
{
    RowWriter w = rowWriter(sheet, row, 0, widest, false, err);
    const ResultRecord &r = run.record;
    putLink(&w, run.sheetName);
    putRecordFields(&w, r, is->layout);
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
    if (usesNoiseReference(is)) {
        std::string noise = noiseReferenceWords(run, is->settings.noise);
        if (noise.empty())
            putNothing(&w);
        else
            putText(&w, noise.c_str());
    }
    if (is->settings.baseline)
        putBaseline(&w, run);
    if (is->settings.history)
        putHistory(&w, is, run);
    return w.status;
}

static int writeHeadings(ImportState *is, int sheet, int *widest, char *err)
{
    RowWriter w = rowWriter(sheet, HEADING_ROW, 0, widest, true, err);
    for (const char *heading : headingsBefore)
        putText(&w, heading);
    if (hasConditions(is->layout))
        for (const char *heading : headingsConditions)
            putText(&w, heading);
    for (const char *heading : headingsAfter)
        putText(&w, heading);
    if (usesNoiseReference(is))
        putText(&w, NOISE_HEADING);
    if (is->settings.baseline)
        for (const char *heading : headingsBaseline)
            putText(&w, heading);
    if (is->settings.history)
        for (const char *heading : headingsHistory)
            putText(&w, heading);
    workbook_host::CellRange headings = tableRange(0, HEADING_ROW, tableColumns(is) - 1, HEADING_ROW);
    if (w.status >= 0)
        w.status = workbook_host::setFill(*w.book, *w.sheet, headings, COLOUR_LABEL, err);
    if (w.status >= 0)
        w.status = workbook_host::setWrapText(*w.book, *w.sheet, headings, true, err);
    return w.status;
}

/* The overview: a row per G.168 test that has runs, in the order of the
   test table, and one for runs of no known test; each with its runs, how
   many FAIL and PASS, its worst margin and the sheet name of the run with
   it, as text: the table's links are the Summary's only ones, one a run. */
namespace {
typedef struct TestRow {
    int first = -1; /* the test's first run */
    int runs = 0, fails = 0, passes = 0;
    int worst = -1; /* the run with the worst margin, -1 when none has one */
} TestRow;
} // namespace

/* A test as the test table names it, short enough for one line: "2Aa",
   "3A", "4", "Noise-Pt. 1", "13A - GSMFR"; the sheet name beside it names
   its worst run in full. */
static std::string testLabel(int testIndex)
{
    if (testIndex < 0 || testIndex >= TEST_COUNT)
        return "unknown test";
    return testShortName(testIndex);
}

/* Each column as wide as its widest value and the longest word of its
   heading: headings wrap, so that the table prints one page wide on A4 or
   Letter at 70 % or more, and within TABLE_PIXELS_MOST. The columns of long
   texts (the test name, the reason, the span, the noise reference) wrap
   their texts where that width leaves them no room, at WRAPPED_COLUMN
   characters at the least; the sheet names, which are links, never wrap
   (LibreOffice shows a link on one line). */
#define WRAPPED_COLUMN 22
/* A noise reference ("-40 dBm0 (Noise-Pt. 1 of this file)") reads as well
   on three short lines: its column gives the table the room that
   Gnumeric's wider measure takes from it. */
#define NOISE_COLUMN 14
#define TABLE_PIXELS_MOST 1400 /* Letter landscape at 70 % between quarter-inch margins: 756 pt / 0.7, less room */
#define CHARACTER_PIXELS 7     /* a character as wide as a digit, the widest */

static int pixelsOf(int characters)
{
    return characters * CHARACTER_PIXELS + 5;
}

/* The column of the noise reference, -1 when the table has none. */
static int noiseColumn(const ImportState *is)
{
    return usesNoiseReference(is) ? afterColumn(is, COUNT(headingsAfter)) : -1;
}

/* The text of a run's cell in one of the wrapping columns. */
static std::string wrappedText(const ImportState *is, const RunFacts &run, int column)
{
    if (column == 1)
        return run.record.testName;
    if (column == noiseColumn(is))
        return noiseReferenceWords(run, is->settings.noise);
    if (column == 4)
        return run.record.spanName;
    if (column == afterColumn(is, COUNT(headingsAfter) - 1))
        return runReason(run);
    return "";
}

/* How many of the missing runs the sheet has rows for, after the runs, a
   blank row and their heading, keeping a row for the line of the ones left
   out and the rows of the link to the Overview. */
static size_t missingShown(const ImportState *is)
{
    long long room = summarySheetRows() - (FIRST_RUN_ROW + (long long)is->runs.size() + 1) - 1 - 1 - LINK_ROWS;
    if (room < 0)
        room = 0;
    return is->missingRuns.size() <= (size_t)room ? is->missingRuns.size() : (size_t)room;
}

/* The widths, the wrapping of the long texts down to lastRow, and each row
   as tall as its texts wrapped: the heading row as its longest heading and
   a line more (the autofilter's button at its foot covers no word), a
   run's as its longest text. */
static int setWidths(ImportState *is, int sheet, const int *widest, int lastRow, char *err)
{
    workbook_host::Workbook *book;
    workbook_host::Sheet *s;
    if (workbook_host::sheetOfHandle(sheet, &book, &s, err) < 0)
        return -1;
    int columns = tableColumns(is);
    int width[TABLE_COLUMNS_MOST] = {}, total = 0;
    /* Test Name, Reason, Span, Noise Reference (-1 without one): the
       first gets room first. */
    const int wrapping[4] = {1, afterColumn(is, COUNT(headingsAfter) - 1), 4, noiseColumn(is)};
    const int narrowest[4] = {WRAPPED_COLUMN, WRAPPED_COLUMN, WRAPPED_COLUMN, NOISE_COLUMN};
    for (int column = 0; column < columns; column++) {
        width[column] = widest[column];
        for (int n = 0; n < COUNT(wrapping); n++)
            if (column == wrapping[n] && width[column] > narrowest[n])
                width[column] = narrowest[n];
        total += pixelsOf(width[column]);
    }
    for (int k : wrapping) {
        if (k < 0)
            continue;
        int room = (TABLE_PIXELS_MOST - total) / CHARACTER_PIXELS, wanted = widest[k] - width[k];
        int more = wanted < room ? wanted : room;
        if (more > 0) {
            width[k] += more;
            total += more * CHARACTER_PIXELS;
        }
    }
    std::vector<const char *> headings(headingsBefore, headingsBefore + COUNT(headingsBefore));
    if (hasConditions(is->layout))
        headings.insert(headings.end(), headingsConditions, headingsConditions + COUNT(headingsConditions));
    headings.insert(headings.end(), headingsAfter, headingsAfter + COUNT(headingsAfter));
    if (usesNoiseReference(is))
        headings.push_back(NOISE_HEADING);
    if (is->settings.baseline)
        headings.insert(headings.end(), headingsBaseline, headingsBaseline + COUNT(headingsBaseline));
    if (is->settings.history)
        headings.insert(headings.end(), headingsHistory, headingsHistory + COUNT(headingsHistory));
    int status = 0, headingLines = 1;
    for (int column = 0; status >= 0 && column < columns; column++) {
        if (width[column] < widest[column] && lastRow >= FIRST_RUN_ROW)
            status = workbook_host::setWrapText(*book, *s, tableRange(column, FIRST_RUN_ROW, column, lastRow),
                                                true, err);
        int lines = wrappedLines(headings[(size_t)column], width[column]);
        headingLines = lines > headingLines ? lines : headingLines;
        if (status >= 0)
            status = workbook_host::setColumnWidth(*s, column, column, (double)width[column], err);
    }
    if (status >= 0)
        status = setRowLines(*s, HEADING_ROW, headingLines + 1, err);
    for (size_t i = 0; status >= 0 && i < is->runs.size(); i++) {
        int lines = 1;
        for (int k : wrapping) {
            if (k < 0)
                continue;
            int n = wrappedLines(wrappedText(is, is->runs[i], k).c_str(), width[k]);
            lines = n > lines ? n : lines;
        }
        status = setRowLines(*s, FIRST_RUN_ROW + (int)i, lines, err);
    }
    /* The missing runs of a baseline, after the runs, a blank row and their
       heading; their identities wrap in the sheet names' column. */
    int missingRow = FIRST_RUN_ROW + (int)is->runs.size() + 2;
    if (status >= 0 && !is->missingRuns.empty() && missingShown(is) > 0)
        status = workbook_host::setWrapText(
            *book, *s, tableRange(0, missingRow, 0, missingRow + (int)missingShown(is) - 1), true, err);
    for (size_t i = 0; status >= 0 && i < missingShown(is); i++) {
        int lines = wrappedLines(identityName(is->missingRuns[i]).c_str(), width[0]);
        for (int k : wrapping) {
            if (k < 0)
                continue;
            int n = wrappedLines(wrappedText(is, is->missingRuns[i], k).c_str(), width[k]);
            lines = n > lines ? n : lines;
        }
        status = setRowLines(*s, missingRow + (int)i, lines, err);
    }
    return status;
}

/* The Overview's columns as wide as their values and their headings'
   longest words, which wrap; the heading row as its most lines, which
   *headingLines gets. */
static int setOverviewWidths(int sheet, const int *widest, int *headingLines, char *err)
{
    workbook_host::Workbook *book;
    workbook_host::Sheet *s;
    if (workbook_host::sheetOfHandle(sheet, &book, &s, err) < 0)
        return -1;
    int status = 0;
    *headingLines = 1;
    for (int k = 0; status >= 0 && k < COUNT(overviewHeadings); k++) {
        int lines = wrappedLines(overviewHeadings[k], widest[OVERVIEW_COLUMN + k]);
        *headingLines = lines > *headingLines ? lines : *headingLines;
        status = workbook_host::setColumnWidth(*s, OVERVIEW_COLUMN + k, OVERVIEW_COLUMN + k,
                                               (double)widest[OVERVIEW_COLUMN + k], err);
    }
    if (status >= 0)
        status = setRowLines(*s, HEADING_ROW, *headingLines, err);
    return status;
}

static std::vector<TestRow> overviewRows(const ImportState *is)
{
    std::vector<TestRow> tests(TEST_COUNT + 1); /* the last: runs of no known test */
    for (size_t i = 0; i < is->runs.size(); i++) {
        const RunFacts &run = is->runs[i];
        TestRow &t = tests[run.testIndex >= 0 && run.testIndex < TEST_COUNT ? run.testIndex : TEST_COUNT];
        if (t.first < 0)
            t.first = (int)i;
        t.runs++;
        t.fails += run.verdict == VERDICT_FAIL;
        t.passes += run.verdict == VERDICT_PASS;
        if (run.hasMargin && (t.worst < 0 || run.worstMargin > is->runs[(size_t)t.worst].worstMargin))
            t.worst = (int)i;
    }
    std::vector<TestRow> used;
    for (const TestRow &t : tests)
        if (t.runs > 0)
            used.push_back(t);
    return used;
}

static int writeOverview(ImportState *is, int sheet, int firstRow, const std::vector<TestRow> &tests, int *widest,
                         char *err)
{
    if (tests.empty())
        return 0;
    RowWriter w = rowWriter(sheet, firstRow, OVERVIEW_COLUMN, widest, true, err);
    for (const char *heading : overviewHeadings)
        putText(&w, heading);
    workbook_host::CellRange headings =
        tableRange(OVERVIEW_COLUMN, firstRow, OVERVIEW_COLUMN + COUNT(overviewHeadings) - 1, firstRow);
    if (w.status >= 0)
        w.status = workbook_host::setFill(*w.book, *w.sheet, headings, COLOUR_LABEL, err);
    if (w.status >= 0)
        w.status = workbook_host::setWrapText(*w.book, *w.sheet, headings, true, err);
    for (size_t k = 0; w.status >= 0 && k < tests.size(); k++) {
        const TestRow &t = tests[k];
        w.row = firstRow + 1 + (int)k;
        w.column = OVERVIEW_COLUMN;
        w.heading = false;
        std::string name = testLabel(is->runs[(size_t)t.first].testIndex);
        putText(&w, name.c_str());
        putNumber(&w, t.runs);
        int column = w.column;
        putNumber(&w, t.fails);
        if (t.fails > 0)
            colourCell(&w, column, SUMMARY_RED);
        putNumber(&w, t.passes);
        if (t.worst < 0)
            continue;
        const RunFacts &worst = is->runs[(size_t)t.worst];
        column = w.column;
        putFixed(&w, roundLevel(worst.worstMargin), LEVEL_DECIMALS);
        colourCell(&w, column, summaryColour(worst.verdict));
        putText(&w, worst.sheetName);
    }
    return w.status;
}

/* The chart of the worst margins on the Overview: a horizontal bar per
   run in sheet order, named by its sheet, for a suite of up to
   RUN_BARS_MOST runs, its data the Summary's columns, otherwise a bar per
   test of the overview, named by it, whose bar is its worst run's. The
   names stand beside the bars, in reading order from the top, and the
   chart is as tall as a line per name needs, so that every bar is named,
   up to what a portrait page holds below the headings; beyond that the
   names get smaller, as their lines do (LibreOffice leaves out every other
   name when their lines are tighter than the names are high).
   FAIL (a positive margin: the level beyond the limit) gets a dark red
   bar, PASS a light green one, each outlined, so that the two differ in
   lightness and stay apart in black-and-white print. No margin anywhere,
   no chart. It stands beside the overview when the page leaves it room
   there, else below it; when the page has no room left for it below the
   overview it starts a page of its own, so that no page break cuts it.
   Like the run sheets' chart settings, the look is not examined. */
#define RUN_BARS_MOST 40             /* bars a chart names one by one, each label readable */
#define MARGIN_CHART_WIDTH 480.0     /* a sheet name's 31 characters beside the bars, and the plot */
#define MARGIN_CHART_NARROWEST 360.0 /* the least width beside the overview */
#define MARGIN_CHART_FRAME 112.0     /* points of the title, the value axis and its title, as drawn */
#define MARGIN_CHART_PER_BAR 14.0    /* a name's line in the default 10-point font, and room */
#define MARGIN_CHART_LABEL_POINTS 10.0
#define MARGIN_CHART_LOWEST 216.0
#define MARGIN_CHART_HIGHEST 588.0 /* what a page holds below the headings, with room to spare */
#define ROW_POINTS 15.0            /* the default row height */
#define PAGE_POINTS 559            /* A4 portrait, the narrower page, between quarter-inch margins */
/* The height of the rows a page holds (Letter portrait, the shorter one,
   between LibreOffice's top margin and its footer), the headings atop it
   included. */
#define PAGE_ROWS_POINTS 656.0
#define CHART_GAP 12.0 /* points between the overview and a chart beside it */
#define CHART_DROP                                                                                                \
    3.0                         /* points below its row's top: clear of the page above, which LibreOffice
                              would give the chart's texts to */
#define MARGIN_GRIDLINES_MOST 8 /* steps of the value axis at most */
#define MARGIN_SPAN_MOST 1e6    /* dB from the lowest to the highest bar that get a fixed scale */
#define PASS_BAR 0xA9D08E       /* light green */
#define PASS_OUTLINE SUMMARY_GREEN
#define FAIL_BAR SUMMARY_RED
#define FAIL_OUTLINE COLOUR_BLACK
static int addMarginChart(ImportState *is, int sheet, int summary, const std::vector<TestRow> &tests,
                          int headingLines, char *err)
{
    using namespace workbook_host;
    int runs = (int)is->runs.size(), withMargin = 0;
    for (const RunFacts &run : is->runs)
        withMargin += run.hasMargin;
    if (withMargin == 0)
        return 0;
    bool byRun = runs <= RUN_BARS_MOST;
    int bars = byRun ? runs : (int)tests.size();
    /* The runs on the Summary and the tests on the Overview both start
       below the heading row, named in column A. */
    int firstRow = FIRST_RUN_ROW, lastRow = firstRow + bars - 1;
    int nameColumn = 0;
    int marginColumn = byRun ? afterColumn(is, WORST_MARGIN_AFTER) : OVERVIEW_COLUMN + OVERVIEW_MARGIN;
    int dataSheet = byRun ? summary : sheet;
    char range[4 * CELL_SIZE];
    snprintf(range, sizeof range, "%c%d:%c%d,%c%d:%c%d", 'A' + nameColumn, firstRow, 'A' + nameColumn, lastRow,
             'A' + marginColumn, firstRow, 'A' + marginColumn, lastRow);
    double width = MARGIN_CHART_WIDTH, height = MARGIN_CHART_FRAME + MARGIN_CHART_PER_BAR * bars;
    double labelPoints = MARGIN_CHART_LABEL_POINTS;
    if (height > MARGIN_CHART_HIGHEST) {
        /* The names shrink with their lines, to a half point. */
        height = MARGIN_CHART_HIGHEST;
        double line = (height - MARGIN_CHART_FRAME) / bars;
        labelPoints = floor(2 * MARGIN_CHART_LABEL_POINTS * line / MARGIN_CHART_PER_BAR) / 2;
    }
    height = height < MARGIN_CHART_LOWEST ? MARGIN_CHART_LOWEST : height;
    int chart = 0;
    Workbook *book;
    Sheet *s;
    if (sheetOfHandle(sheet, &book, &s, err) < 0)
        return -1;
    double tableEnd = columnLeft(*s, OVERVIEW_COLUMN + COUNT(overviewHeadings));
    int status = 0;
    double left = tableEnd + CHART_GAP, top = (HEADING_ROW - 1) * ROW_POINTS + CHART_DROP;
    if (PAGE_POINTS - left >= MARGIN_CHART_NARROWEST) {
        width = width < PAGE_POINTS - left ? width : PAGE_POINTS - left;
    } else {
        /* After a blank row below the last test; the heading row is
           headingLines rows high. */
        int chartRow = HEADING_ROW + (int)tests.size() + 2;
        left = 0;
        top = (chartRow - 2 + headingLines) * ROW_POINTS + CHART_DROP;
        if (top + height > PAGE_ROWS_POINTS)
            status = addRowBreak(*s, chartRow - 1, err);
    }
    if (status >= 0)
        status = ExcelRpt_ChartAddtoWorksheet(sheet, left, top, width, height, &chart);
    if (status < 0)
        return status;
    status = ExcelRpt_ChartWizard(chart, dataSheet, range, ExRConst_GalleryBar, 1, ExRConst_Columns, 1, 0, 0,
                                  byRun ? "Worst margin by run: FAIL dark, PASS light"
                                        : "Worst margin by test: FAIL dark, PASS light",
                                  nullptr, "Worst Margin(dB)", nullptr);
    Chart *c = nullptr;
    if (status >= 0 && chartOfHandle(chart, &c, err) < 0)
        status = -1;
    if (status >= 0)
        status = setSeriesFill(*c, 0, -1, PASS_BAR, err);
    if (status >= 0)
        status = setSeriesLine(*c, 0, -1, PASS_OUTLINE, err);
    for (int i = 0; status >= 0 && i < bars; i++) {
        int worst = byRun ? i : tests[(size_t)i].worst;
        if (worst < 0 || is->runs[(size_t)worst].verdict != VERDICT_FAIL)
            continue;
        status = setSeriesFill(*c, 0, i, FAIL_BAR, err);
        if (status >= 0)
            status = setSeriesLine(*c, 0, i, FAIL_OUTLINE, err);
    }
    /* The names left of the plot whatever the margins' signs, the first
       at the top, every one of them (LibreOffice otherwise leaves out every
       other name of a long row of bars), and whole decibels. */
    if (status >= 0) {
        setCategoriesReversed(*c, true);
        setLabelsLow(*c, AXIS_CATEGORY, true);
    }
    if (status >= 0 && labelPoints < MARGIN_CHART_LABEL_POINTS)
        status = setCategoryLabelSize(*c, labelPoints, err);
    if (status >= 0)
        status = setLabelSpacing(*c, 1, err);
    if (status >= 0)
        status = setAxisNumberFormat(*c, AXIS_VALUE, "0", err);
    /* Every bar grows from the value axis's low end, a gridline below the
       lowest margin and below 0, so that each bar has a length and its
       verdict's colour: a FAIL at 0.00 dB (a sample exactly at the limit)
       too, whose bar would otherwise be none. The gridlines' step is a
       whole 1, 2 or 5 times a power of ten and the low end a multiple of
       it, so that 0, the limit, stays a gridline. */
    double lowest = 0, highest = 0;
    for (int i = 0; i < bars; i++) {
        int worst = byRun ? i : tests[(size_t)i].worst;
        if (worst < 0 || !is->runs[(size_t)worst].hasMargin)
            continue;
        double m = roundLevel(is->runs[(size_t)worst].worstMargin);
        lowest = m < lowest ? m : lowest;
        highest = m > highest ? m : highest;
    }
    /* Margins beyond any instrument's range (a level near 1e300) leave the
       scale to the reader, in whole numbers it could not be told. */
    if (highest - lowest <= MARGIN_SPAN_MOST) {
        int unit = 1;
        for (int k = 0; (highest - lowest) / unit > MARGIN_GRIDLINES_MOST; k++)
            unit = (k % 3 == 1 ? 5 : 2) * unit / (k % 3 == 1 ? 2 : 1);
        if (status >= 0)
            status = setValueMajorUnit(*c, unit, err);
        if (status >= 0)
            setValueMinimum(*c, unit * (int)floor((lowest - 0.005) / unit));
    }
    if (status >= 0)
        crossAtValueMinimum(*c, true);
    CA_DiscardObjHandle(chart);
    return status;
}

/* The heading row and the totals above it stay in view; the autofilter
   covers the headings and every run. */
static int setView(ImportState *is, int sheet, char *err)
{
    workbook_host::Workbook *book;
    workbook_host::Sheet *s;
    if (workbook_host::sheetOfHandle(sheet, &book, &s, err) < 0 ||
        workbook_host::freezePanes(*s, FIRST_RUN_ROW - 1, 0, err) < 0)
        return -1;
    workbook_host::setAutoFilter(
        *s, tableRange(0, HEADING_ROW, tableColumns(is) - 1, HEADING_ROW + (int)is->runs.size()));
    workbook_host::activateSheet(*book, *s);
    return 0;
}

/* Names the new sheet base ("Summary", "Overview") or, when a run's sheet
   holds that name in any letter case, the first of "Summary (2)",
   "Summary (3)" ... that no sheet holds. The search ends: the workbook has
   fewer sheets than names. */
static int nameSheet(int sheet, const char *base)
{
    char name[SHEET_NAME_SIZE];
    CopyText(name, SHEET_NAME_SIZE, base, -1);
    int status;
    for (int n = 2; (status = ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, name)) == EXCEL_E_NAME_TAKEN;
         n++)
        snprintf(name, SHEET_NAME_SIZE, "%s (%d)", base, n);
    return status;
}

/* Prints as the Summary does: landscape, one page wide, its totals and
   headings atop every page, between narrow side margins. */
static int setPrinting(ImportState *is, int sheet, char *err)
{
    workbook_host::Workbook *book;
    workbook_host::Sheet *s;
    if (workbook_host::sheetOfHandle(sheet, &book, &s, err) < 0 ||
        setSheetPrinting(*s, 0, 1, 0, is->path, err) < 0)
        return -1;
    workbook_host::setNarrowMargins(*s, true);
    return 0;
}

/* The Overview sheet after the last sheet, named as the Summary is: the
   totals line, the overview under its headings and the margin chart,
   printed as the Summary but portrait;
   summary is the Summary's sheet, which holds the by-run chart's data.
   Its name goes into name (SHEET_NAME_SIZE bytes), for the link to it. */
static int writeOverviewSheet(ImportState *is, int summary, const char *totals, const std::vector<TestRow> &tests,
                              char *name, char *err)
{
    int sheet;
    int status = ExcelRpt_WorksheetNew(is->workbook, -1, &sheet);
    if (status < 0)
        return status;
    char cell[CELL_SIZE];
    tableCell(cell, 0, TOTALS_ROW);
    status = nameSheet(sheet, OVERVIEW_NAME);
    workbook_host::Workbook *book;
    workbook_host::Sheet *s;
    if (status >= 0 && workbook_host::sheetOfHandle(sheet, &book, &s, err) < 0)
        status = -1;
    if (status >= 0)
        CopyText(name, SHEET_NAME_SIZE, s->name.c_str(), -1);
    if (status >= 0)
        status = ExcelRpt_SetCellValue(sheet, cell, ExRConst_dataString, totals);
    int widest[TABLE_COLUMNS_MOST] = {0}, headingLines = 1;
    if (status >= 0)
        status = writeOverview(is, sheet, HEADING_ROW, tests, widest, err);
    if (status >= 0)
        status = setOverviewWidths(sheet, widest, &headingLines, err);
    if (status >= 0)
        status = addMarginChart(is, sheet, summary, tests, headingLines, err);
    if (status >= 0)
        status = setPrinting(is, sheet, err);
    /* Upright: the chart's bars, a line each, need a page's height more
       than its width. The sheet is looked up again: the chart's sheet
       may have moved in the workbook's sheets since. */
    if (status >= 0 && workbook_host::sheetOfHandle(sheet, &book, &s, err) < 0)
        status = -1;
    if (status >= 0)
        workbook_host::setOrientation(*s, workbook_host::PAGE_PORTRAIT);
    CA_DiscardObjHandle(sheet);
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

int writeSummarySheet(ImportState *is, char *err)
{
    int sheet;
    int status = ExcelRpt_WorksheetNew(is->workbook, 1, &sheet);
    if (status < 0)
        return automationError(err, status);
    char totals[TOTALS_SIZE], cell[CELL_SIZE];
    runTotals(is->runs, totals, TOTALS_SIZE);
    /* A named build heads its totals, so that a printed Summary says
       which build it was. */
    std::string heading = is->settings.build.empty() ? totals : "Build " + is->settings.build + ": " + totals;
    tableCell(cell, 0, TOTALS_ROW);
    status = nameSheet(sheet, SUMMARY_NAME);
    if (status >= 0)
        status = ExcelRpt_SetCellValue(sheet, cell, ExRConst_dataString, heading.c_str());
    int widest[TABLE_COLUMNS_MOST] = {0}; /* per table column; the table has fewer */
    if (status >= 0)
        status = writeHeadings(is, sheet, widest, err);
    for (size_t i = 0; status >= 0 && i < is->runs.size(); i++)
        status = writeRunRow(is, sheet, FIRST_RUN_ROW + (int)i, is->runs[i], widest, err);
    /* The missing runs after one empty row, under a line of their own. */
    int missingRow = FIRST_RUN_ROW + (int)is->runs.size() + 1;
    if (status >= 0 && !is->missingRuns.empty()) {
        tableCell(cell, 0, missingRow);
        status = ExcelRpt_SetCellValue(sheet, cell, ExRConst_dataString,
                                       "Missing now: runs of the baseline that this file does not hold");
    }
    size_t shown = missingShown(is);
    for (size_t i = 0; status >= 0 && i < shown; i++)
        status = writeMissingRow(is, sheet, missingRow + 1 + (int)i, is->missingRuns[i], widest, err);
    /* More than a sheet has rows for: the ones that fit, and how many more. */
    size_t more = is->missingRuns.size() - shown;
    if (status >= 0 && more > 0) {
        std::string line = "and " + std::to_string(more) + " more missing " + (more == 1 ? "run" : "runs") +
                           ", for which the sheet has no rows";
        tableCell(cell, 0, missingRow + 1 + (int)shown);
        status = ExcelRpt_SetCellValue(sheet, cell, ExRConst_dataString, line.c_str());
    }
    /* After a blank row a link to the Overview, the runs by test, in
       column B: a script that reads the runs as the rows with a sheet name
       in A reads only them. */
    int lastRow = is->missingRuns.empty() ? missingRow - 2 : missingRow + (int)shown + (more > 0);
    if (status >= 0)
        status = setWidths(is, sheet, widest, lastRow, err);
    std::vector<TestRow> tests = overviewRows(is);
    char overview[SHEET_NAME_SIZE];
    if (status >= 0 && !tests.empty())
        status = writeOverviewSheet(is, sheet, heading.c_str(), tests, overview, err);
    if (status >= 0 && !tests.empty()) {
        std::string words = std::string(overview) + ": each test's runs, FAIL and PASS runs and worst margin";
        for (const RunFacts &run : is->runs)
            if (run.hasMargin) {
                words += ", and a chart of the worst margins";
                break;
            }
        workbook_host::Workbook *book;
        workbook_host::Sheet *s;
        if (workbook_host::sheetOfHandle(sheet, &book, &s, err) < 0 ||
            workbook_host::setCellLink(*book, *s, lastRow + 1, 1, words.c_str(), overview, 0, 0, err) < 0)
            status = -1;
    }
    if (status >= 0)
        status = setView(is, sheet, err);
    if (status >= 0)
        status = setPrinting(is, sheet, err);
    CA_DiscardObjHandle(sheet);
    return status < 0 ? automationError(err, status) : 0;
}
