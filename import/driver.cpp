/*
 * The import driver. One call is one import: a new workbook, one pass over
 * the result file from the line after its column header, one worksheet per
 * line that holds "G.168", and at the end, on every way out, the file closed,
 * the workbook saved beside the result file and the handles released.
 *
 * As each run's sheet is finished, what the run came to (its verdict,
 * counts and worst margin, judged sample by sample as its column E is
 * written, and how the lookup of its limit came out) is kept in the import
 * state's runs; the Summary sheet and the line of totals after the save are
 * made from that list. A parameter file that the limits needed and that could not be
 * read gets one line of its own after them.
 *
 * Every failing step puts its failure into words where it happens, into the
 * state's error slot (a spreadsheet call's status through automationError),
 * and returns -1; the driver keeps only whether the import has failed.
 */
#include "import/import.h"

#include "automation/automation.h"
#include "g168/g168.h"
#include "import/baseline.h"
#include "import/history.h"
#include "intake/intake.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/process/process.h"
#include "platform/ui/ui.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "reports/reports.h"
#include "sheet/sheet.h"
#include "state/state.h"
#include "status/status.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <new>
#include <utility>

#define REUSED_SHEETS 3     /* a new workbook's own sheets, filled first */
#define CELL_SIZE 16        /* "A2:A752" and the like */
#define MAX_SAVE_NAMES 1000 /* "<name> (2).xlsx" up to "(1000)" */

/* Document properties of every workbook. The program's name and version
   come from the build. */
#define RESULTS_SUBJECT "G.168 echo canceller results"
#define PROGRAM_AND_VERSION "Kovan G.168 Result Viewer " KOVAN_VERSION

namespace {
typedef struct ImportStatus {
    int failed; /* -1 once a step has failed, its text in the error slot; else 0 */
    /* The first run whose limit needed g168spec.ini and could not read it:
       its outcome (LIMIT_FOUND while there is none) and the folder it was
       looked for in, for the one line the import shows about it. */
    LimitLookup specFileLookup;
    char specFileFolder[PATH_SIZE];
    char resultFolder[PATH_SIZE]; /* the result file's folder with its '/', where g168spec.ini is read */
    int runsInFile;               /* the test-run records the file holds, 0 when not counted */
    BaselineMatch match;          /* the runs' occurrences, and the baseline runs taken */
} ImportStatus;
} // namespace

/* The record's worksheet: one of the new workbook's first three, then new
   ones after the last. A workbook with fewer sheets gets a new one instead. */
static int takeSheet(ImportState *is, int *sheetIndex)
{
    if (*sheetIndex > REUSED_SHEETS)
        return ExcelRpt_WorksheetNew(is->workbook, -1, &is->sheet);
    int status = ExcelRpt_GetWorksheetFromIndex(is->workbook, *sheetIndex, &is->sheet);
    if (status == EXCEL_E_NO_SHEET)
        status = ExcelRpt_WorksheetNew(is->workbook, -1, &is->sheet);
    (*sheetIndex)++;
    return status;
}

static int writeCells(ImportState *is, const char *const *cells, char *const *values, int count)
{
    int status = 0;
    for (int i = 0; i < count && status >= 0; i++)
        status = ExcelRpt_SetCellValue(is->sheet, cells[i], ExRConst_dataString, values[i]);
    return status;
}

static int writeParameters(ImportState *is)
{
    ResultRecord &r = is->record;
    if (is->layout == LAYOUT_PLAIN) {
        const char *cells[] = {"G2", "G3", "G4", "G5", "G6", "G7"};
        char *values[] = {r.date, r.time, r.testName, r.spanName, r.channels, r.duration};
        return writeCells(is, cells, values, 6);
    }
    const char *cells[] = {"G2", "G3", "G4", "G5", "G6", "G8", "G7"};
    char *values[] = {r.date, r.time, r.testName, r.spanName, r.channels, r.duration, r.destination};
    return writeCells(is, cells, values, 7);
}

static int writeConditions(ImportState *is)
{
    ResultRecord &r = is->record;
    const char *cells[] = {"I2", "I3", "I4", "I6", "I7", "I8", "I9", "I10"};
    char *values[] = {r.lRin,        r.lSgen,       r.freq,         r.hybridModel,
                      r.hybridLevel, r.hybridDelay, r.jitterBuffer, r.packetSize};
    if (is->layout == LAYOUT_CONDITIONS)
        return writeCells(is, cells, values, 6);
    if (is->layout == LAYOUT_JITTER)
        return writeCells(is, cells, values, 8);
    return 0;
}

/* Judges every sample, writes its verdict into column E and counts it
   into run. */
static int writeVerdicts(ImportState *is, RunFacts *run)
{
    char cell[CELL_SIZE];
    for (int row = 2; row <= is->lastRow; row++) {
        int i = row - 2;
        double margin = 0.0;
        int verdict = judgeSample(is->testIndex, is->specLimit[i], is->level[i], &margin);
        countSample(run, verdict, margin, is->time[i], is->level[i], is->specLimit[i]);
        int status =
            ExcelRpt_SetCellValue(is->sheet, cellName(cell, 'E', row), ExRConst_dataString, verdictName(verdict));
        if (status < 0)
            return status;
        ExcelRpt_SetCellRangeAttribute(is->sheet, cell, ER_CR_ATTR_FONT_COLOR, verdictColour(verdict));
    }
    return 0;
}

/* Writes the times and levels of a record that has sample rows, A and B. */
static int writeSamples(ImportState *is)
{
    int status = writeNumberColumn(is, "A", is->time);
    if (status >= 0)
        status = writeNumberColumn(is, "B", is->level);
    return status;
}

/* Writes what the chart draws besides the level, each column once: C, the
   limit or a noise test's upper band edge, and for a band test D, its
   lower edge; and the verdicts, judged against the limit, into E. */
static int writeLimit(ImportState *is, RunFacts *run)
{
    bandEdges(is->testIndex, is->specLimit, is->lastRow - 1, is->upperLimit, is->lowerLimit);
    int status = writeNumberColumn(is, "C", is->upperLimit);
    if (status < 0 || (status = writeVerdicts(is, run)) < 0)
        return status;
    if (isBandTest(is->testIndex))
        status = writeNumberColumn(is, "D", is->lowerLimit);
    return status;
}

/* The heading of the baseline levels of a run that regressed or got worse,
   in column BASELINE_COLUMN. */
#define BASELINE_HEADING_CELL "K1"

/* Completes the facts of the run being written, its counts already in
   run, and finds its baseline run: its occurrence, its change, and, for a
   regression or a run that got worse, of a baseline that has the levels,
   those levels in column K for the chart; with a history, its verdicts in
   the earlier builds. Returns the automation status. */
static int describeRun(ImportState *is, RunFacts *run, ImportStatus *st)
{
    run->record = is->record;
    run->testIndex = is->testIndex;
    run->samples = is->lastRow - 1;
    run->limitSource = run->lookup.outcome == LIMIT_FOUND ? limitSource(is->layout) : LIMIT_NONE;
    run->verdict = runVerdict(run);
    const BaselineFile *baseline = is->settings.baseline;
    int before = matchBaselineRun(&st->match, baseline, run, is->settings.tolerance);
    if (is->settings.history)
        fillRunHistory(*is->settings.history, run);
    is->baselineSeries = 0;
    int drawn = run->baseline.change == CHANGE_REGRESSION || run->baseline.change == CHANGE_WORSE;
    if (before < 0 || !drawn || (size_t)before >= baseline->levels.size() || is->lastRow < 2)
        return 0;
    const std::vector<double> &levels = baseline->levels[(size_t)before];
    /* Rows the baseline run did not reach stay empty. */
    int rows = (int)levels.size() < is->lastRow - 1 ? (int)levels.size() : is->lastRow - 1;
    if (rows < 1)
        return 0;
    int status =
        ExcelRpt_SetCellValue(is->sheet, BASELINE_HEADING_CELL, ExRConst_dataString, "Baseline Level(dB)");
    char range[CELL_SIZE];
    snprintf(range, sizeof range, "%s2:%s%d", BASELINE_COLUMN, BASELINE_COLUMN, rows + 1);
    if (status >= 0)
        status = ExcelRpt_WriteData(is->sheet, range, ExRConst_dataDouble, rows, 1, levels.data());
    is->baselineSeries = status >= 0;
    if (is->baselineSeries && is->settings.keepSeries)
        is->baselineLevels.assign(levels.begin(), levels.begin() + rows);
    return status;
}

/* Keeps what the chart of the run just written draws, for a report that
   draws it again: the level, and with a limit the lines of columns C and D,
   the verdicts, judged as column E was, and a regression's baseline levels
   of column K. */
static void keepRunSeries(ImportState *is)
{
    RunSeries series;
    int n = is->lastRow - 1;
    series.level.assign(is->level, is->level + (n > 0 ? n : 0));
    if (n > 0 && is->specStatus == 0) {
        series.upper.assign(is->upperLimit, is->upperLimit + n);
        if (isBandTest(is->testIndex))
            series.lower.assign(is->lowerLimit, is->lowerLimit + n);
        if (is->baselineSeries)
            series.baseline.assign(is->baselineLevels.begin(), is->baselineLevels.end());
        series.verdicts.resize(n);
        for (int i = 0; i < n; i++) {
            double margin;
            series.verdicts[i] =
                (unsigned char)judgeSample(is->testIndex, is->specLimit[i], is->level[i], &margin);
        }
    }
    is->series.push_back(std::move(series));
}

/* Colours the tab of the run just written by its verdict and keeps its
   facts in the runs (and its series, when kept). Returns 0, or -1 with the
   reason in is->error. */
static int keepRunFacts(ImportState *is, RunFacts *run)
{
    workbook_host::Workbook *book;
    workbook_host::Sheet *sheet;
    if (workbook_host::sheetOfHandle(is->sheet, &book, &sheet, is->error) < 0)
        return -1;
    CopyText(run->sheetName, ANY_SHEET_NAME_SIZE, sheet->name.c_str(), -1);
    if ((run->verdict == VERDICT_PASS || run->verdict == VERDICT_FAIL) &&
        workbook_host::setTabColour(*sheet, verdictColour(run->verdict), is->error) < 0)
        return -1;
    /* The tab's colour does not print: the page header says the verdict. */
    if (workbook_host::setPrintHeader(*sheet, verdictHeader(run->verdict, verdictWords(*run).c_str()).c_str(),
                                      is->error) < 0)
        return -1;
    is->runs.push_back(*run);
    if (is->settings.keepSeries)
        keepRunSeries(is);
    return 0;
}

/* Looks up the run's limit into is->specLimit, keeping the outcome in run (the
   sheet has a limit exactly when it is LIMIT_FOUND), and notes the first run
   that found the parameter file missing or unreadable. */
static void lookUpLimit(ImportState *is, RunFacts *run, ImportStatus *st)
{
    if (is->settings.apply != 1) {
        is->specStatus = 1;
        setNoLimit(&run->lookup, NO_LIMIT_NOT_APPLIED, "limits not applied");
        return;
    }
    /* The reference a noise test is judged with, and where it came from,
       before its own lookup changes it (Noise-Pt. 1 sets it). */
    NoiseReference before = is->noise;
    getSpec4Sheet(st->resultFolder, &is->record, is->layout, is->testIndex, is->specLimit, is->lastRow, is->time,
                  &is->noise.level, &run->lookup,
                  is->settings.specFile.empty() ? nullptr : is->settings.specFile.c_str());
    LimitOutcome outcome = run->lookup.outcome;
    if (outcome == LIMIT_FOUND && limitSource(is->layout) == LIMIT_COMPUTED) {
        if (is->testIndex == TEST_NOISE_1) {
            is->noise.source = NOISE_THIS_FILE;
            is->noise.file.clear();
        } else if (is->testIndex == TEST_NOISE_2 || is->testIndex == TEST_NOISE_3) {
            run->noiseSource = before.source;
            run->noiseReference = before.level;
        }
    }
    is->specStatus = outcome != LIMIT_FOUND;
    if ((outcome == NO_LIMIT_FILE_MISSING || outcome == NO_LIMIT_FILE_UNREADABLE) &&
        st->specFileLookup.outcome == LIMIT_FOUND) {
        st->specFileLookup = run->lookup;
        /* Shown absolute, as every path in the status lines. */
        if (AbsolutePath(st->resultFolder[0] != '\0' ? st->resultFolder : ".", st->specFileFolder, PATH_SIZE) < 0)
            CopyText(st->specFileFolder, PATH_SIZE, st->resultFolder, -1);
    }
}

static double secondsSince(const std::chrono::steady_clock::time_point &start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* Writes one test-run record to its sheet. Returns 0 to go on, or -1 to
   stop with the failure's text in the error slot. */
static int writeTestRun(ImportState *is, int *sheetIndex, ImportStatus *st)
{
    RunFacts run = {};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int status;
    if ((status = takeSheet(is, sheetIndex)) < 0)
        return automationError(is->error, status);
    if (formatResultSheet(is) < 0)
        return -1;
    parseTestRunRecord(is, is->lineBuffer, is->layout);
    is->testIndex = getTestName(is->record.testName);
    if (nameSheetTab(is) < 0)
        return -1;
    lookUpLimit(is, &run, st);
    if ((status = writeParameters(is)) < 0)
        return automationError(is->error, status);
    /* A record without samples has no rows to fill and nothing to chart. */
    if (is->lastRow >= 2 && (status = writeSamples(is)) < 0)
        return automationError(is->error, status);
    if ((status = writeConditions(is)) < 0)
        return automationError(is->error, status);
    if (is->lastRow >= 2 && is->specStatus == 0 && (status = writeLimit(is, &run)) < 0)
        return automationError(is->error, status);
    if ((status = describeRun(is, &run, st)) < 0)
        return automationError(is->error, status);
    if (is->lastRow >= 2 && (status = addResultChart(is)) < 0)
        return automationError(is->error, status);
    run.seconds = secondsSince(start);
    if ((status = keepRunFacts(is, &run)) < 0)
        return automationError(is->error, status);
    /* The handles are the import's own: letting go of one fails only when
       the host has lost track of it, and then the import stops. */
    int chart = is->chart, sheet = is->sheet;
    is->chart = 0;
    is->sheet = 0;
    if ((chart > 0 && (status = CA_DiscardObjHandle(chart)) < 0) || (status = CA_DiscardObjHandle(sheet)) < 0)
        return automationError(is->error, status);
    return 0;
}

/* The document properties of the new workbook: the result file's name as
   its title, what it holds, and the program that wrote it. Returns 0, or
   -1 with the reason in is->error. */
static int describeWorkbook(ImportState *is)
{
    workbook_host::Workbook *book;
    if (workbook_host::workbookOfHandle(is->workbook, &book, is->error) < 0)
        return -1;
    const char *slash = strrchr(is->path, '/');
    workbook_host::setDocumentProperties(*book, slash ? slash + 1 : is->path, RESULTS_SUBJECT,
                                         PROGRAM_AND_VERSION);
    return 0;
}

/* The stem of the workbook's names beside the result file, or in
   the output folder when one is set, into stem, and the number of the first
   of "<stem>.xlsx", "<stem> (2).xlsx" ... "(1000)" that is free into
   *number. Returns 0, or -1 with the reason in the error slot. */
int workbookStem(const char *resultPath, const char *outputDir, char *stem, int size)
{
    const char *slash = strrchr(resultPath, '/');
    int length = outputDir && outputDir[0] != '\0'
                     ? snprintf(stem, size, "%s/%s", outputDir, slash ? slash + 1 : resultPath)
                     : CopyText(stem, size, resultPath, -1);
    if (length < 0 || length >= size - 1)
        return -1;
    char *base = strrchr(stem, '/');
    char *dot = strrchr(stem, '.');
    if (dot && (!base || dot > base + 1))
        *dot = '\0';
    return 0;
}

/* The stem of the workbook's names into stem: named after path (the result
   file, or the file named on the command line) beside it, or in the output
   folder, and the first free number of "<stem>.xlsx", "<stem> (2).xlsx" ...
   into *number. Returns 0, or -1 with the reason in the error slot. */
static int freeWorkbookName(ImportState *is, const char *path, char *stem, int *number)
{
    char shown[PATH_SIZE];
    ShownName(is->path, shown, PATH_SIZE);
    const char *folder = path == is->path ? is->settings.outputDirectory.c_str() : "";
    if (workbookStem(path, folder, stem, PATH_SIZE) < 0)
        return setError(is->error, "ERROR! The workbook name for %s is too long.", shown);
    char name[PATH_SIZE];
    for (*number = 1; *number <= MAX_SAVE_NAMES; ++*number) {
        if (NumberedName(stem, ".xlsx", *number, name, PATH_SIZE) < 0)
            return setError(is->error, "ERROR! The workbook name for %s is too long.", shown);
        /* Anything already called so is taken: a directory, a FIFO, a link
           that leads nowhere. A name that cannot be looked at is tried, and
           the save then tells why it fails. */
        if (EntryExists(name) != 1)
            return 0;
    }
    return setError(is->error, "ERROR! No free workbook name for %s.", shown);
}

/* Whether a and b, links followed, are one existing file. */
static bool sameFile(const char *a, const char *b)
{
    return SameFile(a, b) == 1;
}

static void showSaveProgress(int written, int sheets)
{
    statusProgress(PROGRESS_SHEETS, written, sheets);
}

/* Saves the workbook, showing the sheets as they are written. A complete
   one goes to the file named on the command line, replacing it if it
   exists, or, with settings.replace, to the first name beside the result
   file (or in the output folder), replacing it; otherwise, and always for
   a partial one (complete 0), to a free name there, or beside the file
   named on the command line: a failed import never replaces a file. The
   saved file is what the user opens, so the host closes the workbook as it
   writes it and an import's cells do not outlive it. Returns 0 with the
   path in is->savedWorkbook, or -1 with the reason in the error slot. A
   workbook saved whose folder could not be synced is saved: 0, and what
   happened in unsynced (ERROR_TEXT_SIZE bytes, else left ""). */
static int saveWorkbook(ImportState *is, int complete, char *unsynced)
{
    const std::string &output = is->settings.outputPath;
    char stem[PATH_SIZE], target[PATH_SIZE];
    int number = 0;
    bool replace = complete && (!output.empty() || is->settings.replace == 1);
    if (complete && !output.empty()) {
        CopyText(target, PATH_SIZE, output.c_str(), -1);
    } else if (replace) {
        char shown[PATH_SIZE];
        if (workbookStem(is->path, is->settings.outputDirectory.c_str(), stem, PATH_SIZE) < 0 ||
            NumberedName(stem, ".xlsx", 1, target, PATH_SIZE) < 0)
            return setError(is->error, "ERROR! The workbook name for %s is too long.",
                            ShownName(is->path, shown, PATH_SIZE));
        /* The first name, through its links, may be the result file
           itself: that is never replaced, the workbook takes a free name. */
        replace = !sameFile(target, is->path);
    }
    if (complete && output.empty() && !is->settings.savedByThisRun.empty()) {
        char line[PATH_SIZE + 96], shown[PATH_SIZE];
        snprintf(line, sizeof line, "Not replacing %s: this run saved a workbook there; a free name is taken.",
                 ShownName(is->settings.savedByThisRun.c_str(), shown, PATH_SIZE));
        statusMessage(0, 0, line);
    }
    if (!replace && freeWorkbookName(is, output.empty() ? is->path : output.c_str(), stem, &number) < 0)
        return -1;
    /* The free name is taken only when the workbook is complete: another
       import (of this batch or another program) may have taken it by then,
       and the save moves on to the next. */
    char saveError[ERROR_TEXT_SIZE] = "";
    int rc = replace ? ExcelHost_SaveWorkbook(is->workbook, target, SAVE_CLOSE | SAVE_REPLACE, showSaveProgress,
                                              saveError)
                     : ExcelHost_SaveWorkbookUnderFreeName(is->workbook, stem, &number, MAX_SAVE_NAMES, SAVE_CLOSE,
                                                           showSaveProgress, saveError);
    if (rc < 0)
        return setError(is->error, "%s", saveError);
    if (rc == SAVE_NOT_SYNCED)
        CopyText(unsynced, ERROR_TEXT_SIZE, saveError, -1);
    if (replace)
        CopyText(is->savedWorkbook, PATH_SIZE, target, -1);
    else
        NumberedName(stem, ".xlsx", number, is->savedWorkbook, PATH_SIZE);
    return 0;
}

/* The number of test-run records from the read position of the result file
   on, for the progress shown while they are written. The file is read once
   ahead by the same rule as the import and put back where it was; a file
   that cannot be read ahead shows no total (0). */
static int countTestRuns(ImportState *is)
{
    long start = SetFilePtr(is->file, 0, FILE_FROM_CURRENT);
    if (start < 0)
        return 0;
    int count = 0;
    while (ReadLine(is->file, is->lineBuffer, LINE_SIZE - 1) >= 0)
        count += FindPattern(is->lineBuffer, 0, -1, "G.168", 1) >= 0;
    return SetFilePtr(is->file, start, FILE_FROM_START) == start ? count : 0;
}

/* Writes every record from the read position on, one sheet each, showing
   the progress. Returns 0, or -1 at the first failing record, its failure's
   text in the error slot. */
static int writeTestRuns(ImportState *is, ImportStatus *st)
{
    int total = st->runsInFile = countTestRuns(is);
    int sheetIndex = 1;
    int run = 0;
    long lineStart = SetFilePtr(is->file, 0, FILE_FROM_CURRENT);
    int kept;
    while ((kept = ReadLine(is->file, is->lineBuffer, LINE_SIZE - 1)) >= 0) {
        long nextLine = SetFilePtr(is->file, 0, FILE_FROM_CURRENT);
        if (FindPattern(is->lineBuffer, 0, -1, "G.168", 1) < 0) {
            lineStart = nextLine;
            continue;
        }
        run++;
        statusProgress(PROGRESS_RUNS, run, total > run ? total : run);
        /* The record is read as a text, which a NUL byte ends: what
           follows it on the line is not read, and the user is told where
           it stands, as the file's byte offset from 0. */
        int length = (int)strlen(is->lineBuffer);
        if (length < kept && lineStart >= 0) {
            char line[160];
            snprintf(
                line, sizeof line,
                "Run %d: a NUL byte at byte %ld of the file ends its record; the rest of its line is not read.",
                run, lineStart + length);
            statusMessage(0, 0, line);
        }
        if (writeTestRun(is, &sheetIndex, st) < 0)
            return -1;
        lineStart = nextLine;
    }
    return 0;
}

/* What opening a workbook costs the desktop's spreadsheet program, as
   measured with LibreOffice on our workbooks on a quiet machine (the
   README gives the same two points): 270 run sheets took 1.3 GB and 18 s,
   1000 took 4.4 GB and 2.5 min (9.5 min on a loaded one); the charts are
   most of it. Other counts are read off the line through the two. From
   LARGE_WORKBOOK_SHEETS sheets on, about 1 GB, more than a lab PC spares
   without notice, the window asks first. */
#define LARGE_WORKBOOK_SHEETS 200
static const struct {
    int sheets;
    double gigabytes, seconds;
} openMeasured[2] = {{270, 1.3, 18.0}, {1000, 4.4, 150.0}};

void largeWorkbookCost(int sheets, double *gigabytes, double *seconds)
{
    double f = (double)(sheets - openMeasured[0].sheets) / (openMeasured[1].sheets - openMeasured[0].sheets);
    *gigabytes = openMeasured[0].gigabytes + f * (openMeasured[1].gigabytes - openMeasured[0].gigabytes);
    *seconds = openMeasured[0].seconds + f * (openMeasured[1].seconds - openMeasured[0].seconds);
}

/* What is opened of a workbook of `sheets` run sheets: at once the
   workbook (1) when small; else, for what it will cost, the user says
   Yes to open it, or, when it has an HTML report beside it (hasReport),
   Yes for the report in the browser instead (2), No for the workbook, or
   Cancel for neither. The default button is the cheaper answer (No for
   the workbook alone, Yes for the report); Escape and the close box open
   nothing. 0 opens nothing. */
static int openLargeWorkbook(int sheets, int hasReport)
{
    if (sheets < LARGE_WORKBOOK_SHEETS)
        return 1;
    char question[360];
    double gigabytes, seconds;
    largeWorkbookCost(sheets, &gigabytes, &seconds);
    char duration[32];
    if (seconds < 90)
        snprintf(duration, sizeof duration, "%.0f seconds", seconds);
    else
        snprintf(duration, sizeof duration, "%.0f minutes", seconds / 60);
    snprintf(question, sizeof question,
             "The workbook has %d run sheets. The spreadsheet program needs about %.1f GB of memory and %s or "
             "more to open it. %s",
             sheets, gigabytes, duration,
             hasReport ? "Open its HTML report in the browser instead? (Yes opens the report, No the workbook, "
                         "Cancel neither; the workbook stays saved.)"
                       : "Open it now?");
    if (!hasReport)
        return ConfirmPopup("Open a large workbook", question) == 1;
    switch (yesNoCancelPopup("Open a large workbook", question, ANSWER_YES)) {
    case ANSWER_YES:
        return 2;
    case ANSWER_NO:
        return 1;
    default:
        return 0;
    }
}

/* Opens the saved workbook for the user, when the settings say so (the
   window's; the command line opens nothing and says nothing of it) and
   the spreadsheet instance is visible and, for a large one, the user agrees, or its HTML report
   (report, "" for none) when the user takes it instead. A document that
   cannot be opened is still saved, so the reason is added in the box's
   colour of the moment, not as an error. */
static void showSavedWorkbook(const ProgramState &program, const ImportSettings &settings, const char *saved,
                              const char *report, int sheets, int failed)
{
    int visible = 0;
    if (!settings.showWorkbook || program.excelApp <= 0 ||
        ExcelRpt_GetApplicationAttribute(program.excelApp, ER_AP_ATTR_VISIBLE, &visible) < 0 || visible != 1)
        return;
    char message[ERROR_TEXT_SIZE];
    int shown = openLargeWorkbook(sheets, report[0] != '\0');
    if (shown == 0)
        statusMessage(failed, 0, "Not opened in the spreadsheet program: open the workbook when you need it.");
    else if (OpenDocument(shown == 2 ? report : saved, message, ERROR_TEXT_SIZE) < 0)
        statusMessage(failed, 0, message);
}

/* Saves the HTML report of the import beside its saved workbook, for the
   window's "HTML report" toggle: "<workbook's name>.html" under the
   never-replace rule; an import that failed (failed 1) says so in it. Returns 0 with its path in report (PATH_SIZE bytes),
   or -1 with the reason in err. */
static int saveReportOf(const ImportState *is, double started, int failed, char *report, char *err)
{
    ImportFacts facts;
    keepImportFacts(is, &facts, !failed);
    const char *slash = strrchr(is->path, '/');
    facts.file = slash ? slash + 1 : is->path;
    facts.path = is->path;
    facts.series = is->series;
    facts.started = started;
    facts.seconds = wallClock() - started;
    ReportContext context;
    context.program = "Kovan G.168 Result Viewer";
    context.version = KOVAN_VERSION;
    context.created = wallClock();
    context.hostname = hostName();
    context.options = {{"Apply g.168 Spec.", is->settings.apply ? "on" : "off"},
                       {"Summary sheet", is->settings.summary ? "on" : "off"}};
    return saveHtmlBesideWorkbook(context, facts, report, err);
}

/* saveReportOf, memory running out included. */
static int saveReportBeside(const ImportState *is, double started, int failed, char *report, char *err)
{
    /* The report is the workbook's companion: memory running out while it
       is drawn costs the report, not the saved workbook or the window. */
    try {
        return saveReportOf(is, started, failed, report, err);
    } catch (const std::bad_alloc &) {
        return setError(err, "Cannot save the HTML report: out of memory");
    }
}

/* The lines that follow a saved workbook, in the box's colour of the
   moment: where it went and where its HTML report went (or why that could
   not be saved, in red), whether the desktop could open it, the totals.
   Only a workbook with every run of its file is "saved as"; after a failure
   it is a partial one, with the runs before the failure. */
static void reportTotals(const ImportState *is, int failed);

static void reportSavedWorkbook(const ImportState *is, const ImportStatus &st, int failed, const char *report,
                                const char *reportError)
{
    const char *saved = is->savedWorkbook;
    char line[PATH_SIZE + 64];
    char shown[PATH_SIZE];
    if (failed)
        snprintf(line, sizeof line, "Partial workbook saved as %s: %zu of %d runs.",
                 ShownName(saved, shown, PATH_SIZE), is->runs.size(),
                 st.runsInFile > (int)is->runs.size() ? st.runsInFile : (int)is->runs.size());
    else
        snprintf(line, sizeof line, "Workbook saved as %s.", ShownName(saved, shown, PATH_SIZE));
    statusMessage(failed, 0, line);
    if (report[0] != '\0') {
        snprintf(line, sizeof line, "HTML report saved as %s.", ShownName(report, shown, PATH_SIZE));
        statusMessage(failed, 0, line);
    } else if (reportError[0] != '\0') {
        failed = 1;
        statusMessage(1, 0, reportError);
    }
    showSavedWorkbook(*is->program, is->settings, saved, report, (int)is->runs.size(), failed);
    reportTotals(is, failed);
}

/* The totals of the runs written, and against the baseline and the
   history when there are ones, in the box's colour of the moment. */
static void reportTotals(const ImportState *is, int failed)
{
    char line[128];
    runTotals(is->runs, line, (int)sizeof line);
    statusMessage(failed, 0, line);
    if (is->settings.baseline) {
        baselineTotals(is->runs, (int)is->missingRuns.size(), line, (int)sizeof line);
        statusMessage(failed, 0, line);
    }
    if (is->settings.history && is->settings.history->names) {
        historyTotals(is->runs, (int)is->settings.history->names->size(), line, (int)sizeof line);
        statusMessage(failed, 0, line);
    }
}

/* The one line about a parameter file that the limits needed and could not
   be read, in the box's colour of the moment, as in "No limits:
   g168spec.ini not found in /lab/results" or "No limits: g168spec.ini file
   error 13 (Permission denied) in /lab/results". */
static void reportSpecFile(const ImportSettings &settings, const ImportStatus &st, int failed)
{
    if (st.specFileLookup.outcome == LIMIT_FOUND)
        return;
    char line[PATH_SIZE + LIMIT_REASON_SIZE + 64];
    if (st.specFileLookup.outcome == NO_LIMIT_FILE_MISSING && !settings.specFile.empty())
        snprintf(line, sizeof line, "No limits: %s not found", settings.specFile.c_str());
    else if (!settings.specFile.empty())
        snprintf(line, sizeof line, "No limits: %s", st.specFileLookup.reason);
    else if (st.specFileLookup.outcome == NO_LIMIT_FILE_MISSING)
        snprintf(line, sizeof line, "No limits: %s not found in %s", SPEC_FILE_NAME, st.specFileFolder);
    else
        snprintf(line, sizeof line, "No limits: %s in %s", st.specFileLookup.reason, st.specFileFolder);
    statusMessage(failed, 0, line);
}

/* Which baseline the runs are compared with, before the first of them. */
static void reportBaseline(const BaselineFile *baseline)
{
    if (!baseline)
        return;
    char line[PATH_SIZE + 64], shown[PATH_SIZE];
    if (baseline->name.empty())
        snprintf(line, sizeof line, "No baseline file of this name: every run is new.");
    else
        snprintf(line, sizeof line, "Compared with the baseline %s (%zu %s).",
                 ShownName(baseline->name.c_str(), shown, PATH_SIZE), baseline->runs.size(),
                 baseline->runs.size() == 1 ? "run" : "runs");
    statusMessage(0, 0, line);
}

/* Closes the import's workbook when the save has not (none asked for, or
   the save stopped before it wrote): the spreadsheet application holds a
   workbook until it is closed, and the next import makes one of its own.
   One closed already is left as it is. */
static void closeUnsaved(int workbook)
{
    workbook_host::Workbook *book;
    char err[ERROR_TEXT_SIZE];
    if (workbook_host::workbookOfHandle(workbook, &book, err) == 0)
        workbook_host::closeWorkbook(*book);
}

int processKovanResult(ImportState *is)
{
    double started = wallClock();
    ImportStatus st = {};
    reportBaseline(is->settings.baseline);
    char drive[4], file[PATH_SIZE];
    SplitPath(is->path, drive, sizeof drive, st.resultFolder, PATH_SIZE, file, PATH_SIZE);
    is->runs.clear();
    is->series.clear();
    is->savedWorkbook[0] = '\0';
    if (StartExcel(is) < 0 || describeWorkbook(is) < 0)
        st.failed = -1;
    else
        st.failed = writeTestRuns(is, &st);
    if (is->settings.baseline)
        is->missingRuns = missingBaselineRuns(st.match, *is->settings.baseline);
    /* The Summary lists the runs written, also when a later one failed; its
       own failure is reported only when nothing failed before it. */
    if (is->workbook > 0 && is->settings.summary == 1) {
        char summaryError[ERROR_TEXT_SIZE];
        if (writeSummarySheet(is, summaryError) < 0 && st.failed == 0)
            st.failed = setError(is->error, "%s", summaryError);
    }

    CVI_CloseFile(is->file);
    is->file = 0;

    /* The import's failure is shown first; the workbook is saved either way,
       with what it holds (a partial one never over a file), and a failed
       save is added below it. */
    int failed = st.failed < 0;
    if (failed)
        statusMessage(1, 1, is->error);
    char unsynced[ERROR_TEXT_SIZE] = "";
    /* Without a workbook (settings.noWorkbook) the runs were judged on
       sheets that are let go unsaved: the facts are what is kept. */
    int judged = is->workbook > 0 && is->settings.noWorkbook;
    int save = is->workbook > 0 && !is->settings.noWorkbook ? saveWorkbook(is, !failed, unsynced) : 1;
    if (is->workbook > 0)
        closeUnsaved(is->workbook);
    statusProgress(PROGRESS_SHEETS, 0, 0);
    releaseHandles(is);
    if (save < 0)
        statusMessage(1, !failed, is->error);
    char report[PATH_SIZE] = "", reportError[ERROR_TEXT_SIZE] = "";
    if (save == 0 && is->settings.htmlReport && saveReportBeside(is, started, failed, report, reportError) < 0)
        report[0] = '\0';
    if (save == 0)
        reportSavedWorkbook(is, st, failed, report, reportError);
    if (judged)
        reportTotals(is, failed);
    /* Saved, and said so; that a power cut may still take it makes the
       import a failure. So does a conversion of the result file that a
       power cut may still undo (said when it was made). */
    if (unsynced[0] != '\0') {
        statusMessage(1, 0, unsynced);
        if (!failed)
            CopyText(is->error, ERROR_TEXT_SIZE, unsynced, -1);
        failed = 1;
    }
    if (is->unsyncedConversion[0] != '\0') {
        if (!failed)
            CopyText(is->error, ERROR_TEXT_SIZE, is->unsyncedConversion, -1);
        failed = 1;
    }
    reportSpecFile(is->settings, st, failed || save < 0);
    return failed || save < 0 ? -1 : 0;
}

int importSelectedFile(ImportState *is)
{
    if (processKovanResult(is) != 0)
        return -1;
    statusMessage(0, 0, "Result file processing complete.");
    return 0;
}

/* ----------------------------------------------------------------------
 * The entry point of both front ends
 * ---------------------------------------------------------------------- */

/* A path that does not fit the state's path is rejected the way a missing
   file is. Returns 0, or -1 with the reason in the error slot. */
static int takeResultPath(ImportState *is, const char *path)
{
    if (CopyText(is->path, PATH_SIZE, path, -1) == (int)strlen(path))
        return 0;
    char shown[PATH_SIZE];
    return setError(is->error, "ERROR! %s is not a valid test file", ShownName(path, shown, PATH_SIZE));
}

/* Keeps the settings for the import's steps. Returns 0, or -1 when an
   output name is longer than a path can be (reason in the error slot). */
static int takeSettings(ImportState *is, const ImportSettings &settings)
{
    if (settings.outputPath.size() >= PATH_SIZE || settings.outputDirectory.size() >= PATH_SIZE)
        return setError(is->error, "%s", strerror(ENAMETOOLONG));
    is->settings = settings;
    is->noise = settings.noise;
    return 0;
}

int importResultFile(ProgramState &program, const char *path, const ImportSettings &settings, ImportFacts *facts)
{
    /* Each import starts from an empty state of its own (about 44 KB, most
       of it the sample and limit columns, so on the heap) and leaves nothing
       behind: the file is closed and the handles released on every way out
       of the steps. */
    auto state = std::make_unique<ImportState>();
    ImportState *is = state.get();
    is->program = &program;
    int rc = -1;
    if (takeSettings(is, settings) < 0 || takeResultPath(is, path) < 0 || acceptResultFile(is) != 0) {
        statusMessage(1, 1, is->error);
    } else {
        statusMessage(0, 1, "File valid, processing data.");
        rc = importSelectedFile(is);
    }
    if (facts) {
        keepImportFacts(is, facts, rc == 0);
        facts->series = std::move(is->series); /* a thousand runs' samples are not copied */
    }
    importEnded(is);
    return rc;
}
