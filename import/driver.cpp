/*
 * The import driver. One call is one import: a new workbook, one pass over
 * the result file from the line after its column header, one worksheet per
 * line that holds "G.168", and at the end, on every way out, the file closed,
 * the workbook saved beside the result file and the handles released.
 *
 * Two statuses are kept: the automation status of the driver's own
 * spreadsheet calls, whose text is looked up at the end, and the step status
 * of the steps that write their own text into errorText.
 */
#include "import/import.h"

#include "automation/automation.h"
#include "platform/excel.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "sheet/sheet.h"
#include "spec/spec.h"
#include "state/state.h"
#include "status/status.h"

#include <stdio.h>
#include <string.h>

#define REUSED_SHEETS 3     /* a new workbook's own sheets, filled first */
#define CELL_SIZE 16        /* "A2:A752" and the like */
#define MAX_SAVE_NAMES 1000 /* "<name> (2).xlsx" up to "(1000)" */

namespace {
typedef struct ImportStatus {
    int automation; /* last spreadsheet call of the driver */
    int step;       /* StartExcel, formatResultSheet, nameSheetTab */
} ImportStatus;
} // namespace

int writeNumberColumn(const char *column, const double *data)
{
    char range[CELL_SIZE];
    snprintf(range, sizeof range, "%s2:%s%d", column, column, lastRow);
    return ExcelRpt_WriteData(sheetHandle, range, ExRConst_dataDouble, lastRow, 1, data);
}

/* The record's worksheet: one of the new workbook's first three, then new
   ones after the last. A workbook with fewer sheets gets a new one instead. */
static int takeSheet(int *sheetIndex)
{
    if (*sheetIndex > REUSED_SHEETS)
        return ExcelRpt_WorksheetNew(workbookHandle, -1, &sheetHandle);
    int status = ExcelRpt_GetWorksheetFromIndex(workbookHandle, *sheetIndex, &sheetHandle);
    if (status == EXCEL_E_NO_SHEET)
        status = ExcelRpt_WorksheetNew(workbookHandle, -1, &sheetHandle);
    (*sheetIndex)++;
    return status;
}

static int writeCells(const char *const *cells, char *const *values, int count)
{
    int status = 0;
    for (int i = 0; i < count && status >= 0; i++)
        status = ExcelRpt_SetCellValue(sheetHandle, cells[i], ExRConst_dataString, values[i]);
    return status;
}

static int writeParameters(void)
{
    ResultRecord &r = resultRecord;
    if (recordLayout == LAYOUT_PLAIN) {
        const char *cells[] = {"G2", "G3", "G4", "G5", "G6", "G7"};
        char *values[] = {r.date, r.time, r.testName, r.spanName, r.channels, r.duration};
        return writeCells(cells, values, 6);
    }
    const char *cells[] = {"G2", "G3", "G4", "G5", "G6", "G8", "G7"};
    char *values[] = {r.date, r.time, r.testName, r.spanName, r.channels, r.duration, r.destination};
    return writeCells(cells, values, 7);
}

static int writeConditions(void)
{
    ResultRecord &r = resultRecord;
    const char *cells[] = {"I2", "I3", "I4", "I6", "I7", "I8", "I9", "I10"};
    char *values[] = {r.lRin,        r.lSgen,       r.freq,         r.hybridModel,
                      r.hybridLevel, r.hybridDelay, r.jitterBuffer, r.packetSize};
    if (recordLayout == LAYOUT_CONDITIONS)
        return writeCells(cells, values, 6);
    if (recordLayout == LAYOUT_JITTER)
        return writeCells(cells, values, 8);
    return 0;
}

/* The verdict of sample i against its limit, and the verdict's colour. */
static const char *judgeSample(int i, int *colour)
{
    double limit = specLimit[i];
    double level = levelData[i];
    int pass;
    if (limit == 0.0) {
        *colour = COLOUR_BLACK;
        return "NoRq";
    }
    if (isNoiseTest(testIndex))
        pass = limit - BAND_HALF_WIDTH <= level && level <= limit + BAND_HALF_WIDTH;
    else if (testIndex == TEST_NON_DIVERGENCE)
        pass = -BAND_HALF_WIDTH <= level && level <= BAND_HALF_WIDTH;
    else
        pass = level < limit;
    *colour = pass ? COLOUR_GREEN : COLOUR_RED;
    return pass ? "PASS" : "FAIL";
}

/* The band edges the chart draws for a band test, per judged sample: the
   lower edge into lowerLimit and, for a noise test, the upper edge in place
   of the limit in specLimit (column C already holds the limit itself). A
   sample without a requirement gets a lower edge of 0. */
static void setBandEdges(void)
{
    for (int i = 0; i <= lastRow - 2; i++) {
        double limit = specLimit[i];
        if (limit == 0.0) {
            lowerLimit[i] = 0.0;
        } else if (isNoiseTest(testIndex)) {
            lowerLimit[i] = limit - BAND_HALF_WIDTH;
            specLimit[i] = limit + BAND_HALF_WIDTH;
        } else if (testIndex == TEST_NON_DIVERGENCE) {
            lowerLimit[i] = -BAND_HALF_WIDTH;
        }
    }
}

static int writeVerdicts(void)
{
    char cell[CELL_SIZE];
    for (int row = 2; row <= lastRow; row++) {
        int colour;
        const char *verdict = judgeSample(row - 2, &colour);
        snprintf(cell, sizeof cell, "E%d", row);
        int status = ExcelRpt_SetCellValue(sheetHandle, cell, ExRConst_dataString, verdict);
        if (status < 0)
            return status;
        ExcelRpt_SetCellRangeAttribute(sheetHandle, cell, ER_CR_ATTR_FONT_COLOR, colour);
    }
    return 0;
}

/* Writes the times and levels of a record that has sample rows, A and B. */
static int writeSamples(void)
{
    int status = writeNumberColumn("A", timeData);
    if (status >= 0)
        status = writeNumberColumn("B", levelData);
    return status;
}

static int writeLimit(void)
{
    testIndex = getTestName();
    int status = writeNumberColumn("C", specLimit);
    if (status < 0 || (status = writeVerdicts()) < 0)
        return status;
    setBandEdges();
    return status;
}

/* Writes one test-run record to its sheet. Returns 0 to go on, -1 to stop
   (the failing status is in *st). */
static int writeTestRun(int *sheetIndex, ImportStatus *st)
{
    if ((st->automation = takeSheet(sheetIndex)) < 0)
        return -1;
    if ((st->step = formatResultSheet()) < 0)
        return -1;
    parseTestRunRecord(lineBuffer, recordLayout);
    if ((st->step = nameSheetTab()) < 0)
        return -1;
    specStatus = applySpec == 1 ? getSpec4Sheet(specLimit, lastRow, timeData) : 1;
    if ((st->automation = writeParameters()) < 0)
        return -1;
    /* A record without samples has no rows to fill and nothing to chart. */
    if (lastRow >= 2 && (st->automation = writeSamples()) < 0)
        return -1;
    if ((st->automation = writeConditions()) < 0)
        return -1;
    if (lastRow >= 2 && specStatus == 0 && (st->automation = writeLimit()) < 0)
        return -1;
    if (lastRow >= 2 && (st->automation = addResultChart()) < 0)
        return -1;
    if (chartHandle > 0)
        st->automation = CA_DiscardObjHandle(chartHandle);
    chartHandle = 0;
    st->automation = CA_DiscardObjHandle(sheetHandle);
    sheetHandle = 0;
    return 0;
}

/* The first free name of "<result name>.xlsx", "<result name> (2).xlsx" ...
   "(1000)" beside the result file, or in outputDirectory when one is set,
   into name. Returns 0, or -1 with the reason in errorText. */
static int freeWorkbookName(char *name)
{
    char stem[PATH_SIZE];
    const char *slash = strrchr(resultFilePath, '/');
    int length = outputDirectory[0] != '\0'
                     ? snprintf(stem, PATH_SIZE, "%s/%s", outputDirectory, slash ? slash + 1 : resultFilePath)
                     : CopyText(stem, PATH_SIZE, resultFilePath, -1);
    if (length >= PATH_SIZE - 1) {
        snprintf(errorText, ERROR_TEXT_SIZE, "ERROR! The workbook name for %s is too long.", resultFilePath);
        return -1;
    }
    char *base = strrchr(stem, '/');
    char *dot = strrchr(stem, '.');
    if (dot && (!base || dot > base + 1))
        *dot = '\0';
    for (int n = 1; n <= MAX_SAVE_NAMES; n++) {
        int length = n == 1 ? snprintf(name, PATH_SIZE, "%s.xlsx", stem)
                            : snprintf(name, PATH_SIZE, "%s (%d).xlsx", stem, n);
        if (length >= PATH_SIZE) {
            snprintf(errorText, ERROR_TEXT_SIZE, "ERROR! The workbook name for %s is too long.", resultFilePath);
            return -1;
        }
        int ignored;
        if (GetFileInfo(name, &ignored) == 0)
            return 0;
    }
    snprintf(errorText, ERROR_TEXT_SIZE, "ERROR! No free workbook name for %s.", resultFilePath);
    return -1;
}

/* Saves the workbook to the file named on the command line, replacing it if
   it exists, or to a free name beside the result file. The saved file is
   what the user opens, so the host closes the workbook as it writes it and
   an import's cells do not outlive it. Returns 0 with the path in saved, or
   -1 with the reason in errorText. */
static int saveWorkbook(char *saved)
{
    int flags = SAVE_CLOSE;
    if (outputPath[0] != '\0') {
        CopyText(saved, PATH_SIZE, outputPath, -1);
        flags |= SAVE_REPLACE;
    } else if (freeWorkbookName(saved) < 0) {
        return -1;
    }
    return ExcelHost_SaveWorkbook(workbookHandle, saved, flags, errorText, ERROR_TEXT_SIZE) < 0 ? -1 : 0;
}

/* The number of test-run records from the read position of the result file
   on, for the progress shown while they are written. The file is read once
   ahead by the same rule as the import and put back where it was; a file
   that cannot be read ahead shows no total (0). */
static int countTestRuns(void)
{
    long start = SetFilePtr(resultFile, 0, FILE_FROM_CURRENT);
    if (start < 0)
        return 0;
    int count = 0;
    while (ReadLine(resultFile, lineBuffer, LINE_SIZE - 1) >= 0)
        count += FindPattern(lineBuffer, 0, -1, "G.168", 1) >= 0;
    return SetFilePtr(resultFile, start, FILE_FROM_START) == start ? count : 0;
}

/* Writes every record from the read position on, one sheet each, showing
   the progress. Stops at the first failing record (its status in *st). */
static void writeTestRuns(ImportStatus *st)
{
    int total = countTestRuns();
    int sheetIndex = 1;
    int run = 0;
    while (ReadLine(resultFile, lineBuffer, LINE_SIZE - 1) >= 0) {
        if (FindPattern(lineBuffer, 0, -1, "G.168", 1) < 0)
            continue;
        run++;
        statusProgress(run, total > run ? total : run);
        if (writeTestRun(&sheetIndex, st) < 0)
            break;
    }
    statusProgress(0, 0);
}

/* Opens the saved workbook for the user when the spreadsheet instance is
   visible. A workbook that cannot be opened is still saved, so the reason
   is added in the box's colour of the moment, not as an error. */
static void showSavedWorkbook(const char *saved, int failed)
{
    int visible = 0;
    if (excelApp <= 0 || ExcelRpt_GetApplicationAttribute(excelApp, ER_AP_ATTR_VISIBLE, &visible) < 0 ||
        visible != 1)
        return;
    char message[ERROR_TEXT_SIZE];
    if (OpenDocument(saved, message, ERROR_TEXT_SIZE) < 0)
        statusMessage(failed, 0, message);
}

int processKovanResult(void)
{
    ImportStatus st = {0, 0};
    st.step = StartExcel();
    if (st.step >= 0)
        writeTestRuns(&st);

    CVI_CloseFile(resultFile);
    resultFile = 0;

    /* The import's failure is shown first; the workbook is saved either way,
       with what it holds, and a failed save is added below it. */
    if (st.automation < 0)
        CA_GetAutomationErrorString(st.automation, errorText, ERROR_TEXT_SIZE);
    int failed = st.automation != 0 || st.step != 0;
    if (failed)
        statusMessage(1, 1, errorText);
    char saved[PATH_SIZE];
    int save = workbookHandle > 0 ? saveWorkbook(saved) : 1;
    releaseHandles();
    if (save < 0)
        statusMessage(1, !failed, errorText);
    if (save == 0) {
        char line[PATH_SIZE + 32];
        snprintf(line, sizeof line, "Workbook saved as %s.", saved);
        statusMessage(failed, 0, line);
        showSavedWorkbook(saved, failed);
    }
    return st.automation < 0 || st.step < 0 || save < 0 ? -1 : 0;
}

int importSelectedFile(void)
{
    if (processKovanResult() != 0)
        return -1;
    statusMessage(0, 0, "Result file processing complete.");
    return 0;
}
