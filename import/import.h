/*
 * Result import: the record format and its parser, the import driver that
 * turns every test-run record into a worksheet, the chart on each sheet, the
 * Summary sheet, and the verdicts of imports as JUnit XML and JSON.
 */
#ifndef KOVAN_IMPORT_H
#define KOVAN_IMPORT_H

#include "state/state.h"

#include <string>
#include <utility>
#include <vector>

/* Parses one test-run record of the given layout into the working record:
   text fields, deltaT, levelData, lastRow, duration and timeData. Never fails;
   what the line does not hold is left empty. */
void parseTestRunRecord(const char *line, int layout);

/* Imports the open result file into a new workbook, one sheet per record,
   and saves the workbook. Returns 0, or -1 after showing the failure in red. */
int processKovanResult(void);

/* Runs the import of a selected, accepted file with applySpec already set,
   and appends the completion line on success. Returns 0, or -1 on failure
   (the driver has shown the error). Shared by the panel and the command line. */
int importSelectedFile(void);

/* Writes data[0 .. lastRow-2] into rows 2..lastRow of column in sheetHandle
   in one call: it hands the host lastRow values, and the last, outside the
   range, is dropped. Returns the automation status. */
int writeNumberColumn(const char *column, const double *data);

/* The font colour a verdict is shown in on the sheets: green for PASS, red
   for FAIL, black for NoRq and "no limit". */
int verdictColour(int verdict);

/* Adds the Summary sheet of runFacts before the workbook's first sheet and
   makes it the sheet shown on opening. Returns the automation status. */
int writeSummarySheet(void);

/* The totals of runFacts into text (size bytes), as in
   "27 runs: 1 PASS, 26 FAIL, 0 NoRq, 0 no limit". */
void runTotals(char *text, int size);

/* Adds the chart of the current sheet, writing the band columns of the noise
   tests first. Returns the automation status of its last examined step. */
int addResultChart(void);

/* The spacing of a result chart's time labels for a run of samples: every
   how many samples a label stands, 1, 2 or 5 times a power of ten, so that
   at most ten labels show (up to one every 10000 samples). */
int timeLabelSpacing(int samples);

/* What the import of one result file came to, for the reports of verdicts:
   the file, its workbook, its runs and, when it failed, why. */
typedef struct ImportFacts {
    std::string file;           /* the result file's name as the user gave it */
    std::string path;           /* its absolute path */
    std::string workbook;       /* the saved workbook's path; empty when none was saved */
    int imported = 0;           /* 1 when the import ended without a failure */
    std::string error;          /* why not, when imported is 0 */
    int applied = 0;            /* 1 when the limits were applied */
    std::vector<RunFacts> runs; /* the runs written, in the order of the file */
    double started = 0.0;       /* when the import began, s since the epoch */
    double seconds = 0.0;       /* its wall time, s */
} ImportFacts;

/* What the reports say about the run that made them, besides the imports. */
typedef struct ReportContext {
    std::string program;  /* the program's name, "kovan-report" */
    std::string version;  /* its version */
    double created = 0.0; /* when the reports were made, s since the epoch */
    std::string hostname; /* the machine the imports ran on */
    /* The options of the run, in order: name and value already as JSON. */
    std::vector<std::pair<std::string, std::string>> options;
} ReportContext;

/* The facts of the import that last ended in this process: its runs from
   runFacts, its workbook from savedWorkbook, its failure from errorText
   (without a final line break) when imported is 0, and applySpec. file and
   path are the caller's. */
void keepImportFacts(ImportFacts *facts, int imported);

/* The message of a failing run, as in "12 of 693 samples FAIL; worst 1.6 dB
   above the limit at 0.3 s" ("outside the band" for the band tests). */
std::string failureMessage(const RunFacts &run);

/* Why a run has neither PASS nor FAIL, as the Summary's Reason column shows
   it: for NoRq "none of the 693 samples has a requirement", for "no limit"
   the reason its limit's lookup recorded ("g168spec.ini file not found",
   "Error! Bb2 spec not found" ...); empty for PASS and FAIL. */
std::string runReason(const RunFacts &run);

/* An 8-bit text as UTF-8 (TextAsUtf8) escaped for an XML attribute value:
   & < > " ' as entities, tab, line feed and carriage return as character
   references, the control characters that XML 1.0 cannot hold left out. */
std::string xmlText(const std::string &text);

/* An 8-bit text as UTF-8 (TextAsUtf8) in a JSON string, quotes included,
   escaped as RFC 8259 asks: quote, backslash and control characters. */
std::string jsonText(const std::string &text);

/* The failure body of a failing run: its count, the worst sample (time,
   level and limit or band) and the times of the first failing samples, at
   most FAIL_TIMES_KEPT, then "and N more"; times and levels rounded as
   roundTime and roundLevel do. */
std::string failureDetails(const RunFacts &run);

/* The JUnit XML document of imports, as the xUnit schema of Jenkins has
   it: one <testsuite> per result file, named after it, with the import's
   start, wall time and the host; one <testcase> per run named after its
   sheet, of the class "<file stem>.<parameter-file section>" ("unidentified"
   without one), the stems made unique across the files; FAIL gives a
   <failure> with failureDetails as its body, NoRq and "no limit" a
   <skipped>, a failed import one more testcase with an <error>. */
std::string junitReport(const ReportContext &context, const std::vector<ImportFacts> &imports);

/* The JSON document of imports: the program and version, when it was made,
   the options, the totals, then {"files": [...]}, each file with its
   workbook, its outcome, its totals and its runs' facts; times rounded to
   the sample interval's decimals and margins to 0.01 dB. */
std::string jsonReport(const ReportContext &context, const std::vector<ImportFacts> &imports);

#endif
