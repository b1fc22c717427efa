/*
 * Result import: the record format and its parser, the import driver that
 * turns every test-run record into a worksheet, the chart on each sheet, the
 * Summary sheet, and the facts an import keeps for the reports on it.
 */
#ifndef KOVAN_IMPORT_H
#define KOVAN_IMPORT_H

#include "state/state.h"

#include <string>
#include <utility>
#include <vector>

/* Parses one test-run record of the given layout into is: the record's
   text fields, deltaT and duration, the levels, lastRow and the times.
   Never fails; what the line does not hold is left empty. */
void parseTestRunRecord(ImportState *is, const char *line, int layout);

/* Imports the open result file of is into a new workbook, one sheet per
   record, and saves the workbook, keeping the runs' facts and the saved
   workbook's path in is. Returns 0, or -1 after showing the failure in red
   (its text stays in is->error). */
int processKovanResult(ImportState *is);

/* Runs the import of an accepted file with is->settings already set, and appends the completion line on success. Returns 0, or
   -1 on failure (the driver has shown the error). importResultFile's last
   step. */
int importSelectedFile(ImportState *is);

/* The stem of a result file's workbook names into stem (size bytes): the
   file's path, or its name in outputDir when that is set and not empty,
   without the extension ("run.csv" gives "run", ".csv" stays ".csv").
   Returns 0, or -1 when it does not fit (stem is then cut). */
int workbookStem(const char *resultPath, const char *outputDir, char *stem, int size);

/* Adds the Summary sheet of is->runs to is->workbook, before its first
   sheet, and makes it the sheet shown on opening. Returns 0, or -1 with the
   failing spreadsheet call's text in err (ERROR_TEXT_SIZE bytes); the sheet
   stays as far as it got. */
int writeSummarySheet(ImportState *is, char *err);

/* The totals of runs into text (size bytes), as in
   "27 runs: 1 PASS, 26 FAIL, 0 NoRq, 0 no limit". */
void runTotals(const std::vector<RunFacts> &runs, char *text, int size);

/* Adds the chart of is->sheet over columns A to B, C or D, which the
   driver has written, keeping its handle in is->chart. Returns the
   automation status of its last examined step, or -1 with the reason in
   is->error. */
int addResultChart(ImportState *is);

/* The column of a regressed run's baseline levels, which its chart draws
   last, muted, when the baseline was read from a result file. */
#define BASELINE_COLUMN "K"
#define BASELINE_LINE_COLOUR 0xA6A6A6 /* a light grey, behind the run's own lines */

/* The spacing of a result chart's time labels for a run of samples: every
   how many samples a label stands, 1, 2 or 5 times a power of ten, so that
   at most ten labels show (up to one every 10000 samples). */
int timeLabelSpacing(int samples);

/* The number format of a result chart's time labels into format (size
   bytes): the interval's decimals, after as many "?" (a blank as wide as a
   digit) as the last time has integer digits, so that every label is as
   wide as the widest and one blank more, e.g. "???0.0" for 0.1 s up to
   169.1 s. Leaves format terminated. */
void timeLabelFormat(char *format, int size, double lastTime, int decimals);

/* What the import of one result file came to, for the reports of verdicts:
   the file, its workbook, its runs and, when it failed, why. */
typedef struct ImportFacts {
    std::string file;           /* the result file's name as the user gave it */
    std::string relativePath;   /* its path relative to the folder or file given: what a baseline pairs by */
    std::string path;           /* its absolute path */
    std::string workbook;       /* the saved workbook's path; empty when none was saved */
    int imported = 0;           /* 1 when the import ended without a failure */
    std::string error;          /* why not, when imported is 0 */
    int applied = 0;            /* 1 when the limits were applied */
    std::vector<RunFacts> runs; /* the runs written, in the order of the file */
    double started = 0.0;       /* when the import began, s since the epoch */
    double seconds = 0.0;       /* its wall time, s */
    int compared = 0;           /* 1 when its runs were compared with a baseline */
    /* The baseline file they were compared with (empty for none of its
       name), and its runs that none of them matched. */
    std::string baseline;
    std::vector<RunFacts> missing;
    /* 1: no result file of this run, but a file of the baseline that none
       of them pairs with: no runs, every run of it in missing. */
    int unpaired = 0;
    /* One per run when the import kept them (settings.keepSeries), else none. */
    std::vector<RunSeries> series;
    /* The noise reference the import started from (settings.noise), which
       names the file of NOISE_EARLIER_IMPORT runs, and the one the next
       import starts from when it is passed on, as the window does: a
       Noise-Pt. 1 run of this file makes it NOISE_EARLIER_IMPORT of this
       file's path. */
    NoiseReference noiseStart;
    NoiseReference noiseNext;
    /* The folder of the result file once it passed the size check, without
       a final '/' but for "/"; empty before. Where the next dialog opens. */
    std::string resultFolder;
} ImportFacts;

/* The one import of a result file, for the window and the command line
   alike: accepts path (as acceptResultFile does), says "File valid,
   processing data.", imports it with settings into the front end's
   spreadsheet instance, program, and saves the workbook, every
   failure shown in the status box. Returns 0, or -1 when the file was not
   accepted or the import failed. Fills *facts, when given, by
   keepImportFacts, and moves the runs' series kept for settings.keepSeries
   there (file and path are the caller's). */
int importResultFile(ProgramState &program, const char *path, const ImportSettings &settings, ImportFacts *facts);

/* Called by importResultFile with the state its import ended in, just
   before that state is freed. Chosen at link time: the programs link
   import_ended.cpp's, which keeps nothing; tests link import_testing.cpp's,
   which keeps a copy for them to inspect (import_testing.h). */
void importEnded(const ImportState *is);

/* The rows of a sheet that the Summary may fill, chosen at link time as
   importEnded is: the format's 1,048,576 in the programs; a test lowers it
   (import_testing.h) to show a Summary with more missing runs than rows,
   which would otherwise take a million runs. */
long long summarySheetRows(void);

/* The facts of the import that ended in is: its runs, its workbook, its
   failure from is->error (without a final line break) when imported is 0,
   and whether its limits were applied (importResultFile moves the runs'
   series over itself). file and path are the caller's. */
void keepImportFacts(const ImportState *is, ImportFacts *facts, int imported);

/* What opening a workbook of `sheets` run sheets costs the desktop's
   spreadsheet program, in GB of memory and seconds, from the two
   measurements the README gives (270 sheets: 1.3 GB, 18 s; 1000: 4.4 GB,
   150 s), on the line through them. */
void largeWorkbookCost(int sheets, double *gigabytes, double *seconds);

/* A worst margin in words, to the 0.01 dB the Summary shows: "1.05 dB
   above the limit", "at the limit" for 0.00, "2.10 dB below the limit";
   for a band test (band 1) "outside the band", "at the band's edge",
   "inside the band". */
std::string marginWords(double margin, int band);

/* The message of a failing run, as in "12 of 693 samples FAIL; worst 1.60 dB
   above the limit at 0.3 s" (marginWords' words, the time to the decimals
   of the sample interval). */
std::string failureMessage(const RunFacts &run);

/* A run's verdict in words, as its printed page states it after the
   verdict word: "3 of 693 samples fail, first at 23.8 s; worst 1.05 dB
   above the limit at 0.3 s" for FAIL, "worst 2.10 dB below the limit" for
   PASS, runReason's for the others. */
std::string verdictWords(const RunFacts &run);

/* Why a run has neither PASS nor FAIL, as the Summary's Reason column shows
   it: for NoRq "none of the 693 samples has a requirement", for "no limit"
   the reason its limit's lookup recorded ("g168spec.ini file not found",
   "Error! Bb2 spec not found" ...); empty for PASS and FAIL. */
std::string runReason(const RunFacts &run);

/* Where a run's noise reference came from, for machines: "initial", "this
   file", "earlier import"; null for NOISE_UNUSED. */
const char *noiseSourceName(int source);

/* The noise reference a run's limit was computed from, as the Summary shows
   it: "-35 dBm0 (Noise-Pt. 1 of this file)", "-35 dBm0 (Noise-Pt. 1 of
   first.csv)", the earlier import's file named by start, the reference the
   import started from, or "-40 dBm0 (initial)"; empty for NOISE_UNUSED. */
std::string noiseReferenceWords(const RunFacts &run, const NoiseReference &start);

/* value with `decimals` digits after the point, or with 6 significant
   digits when decimals is -1; in the C locale, whatever the user's. */
std::string numberText(double value, int decimals);

#endif
