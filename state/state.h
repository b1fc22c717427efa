/*
 * The types every room shares, and the little that lives as long as the
 * program. The viewer is plain procedural code over fixed-size state: one
 * result file, one working record, one workbook and its spreadsheet handles
 * at a time. What one import works on is an ImportState, made empty by
 * importResultFile for each import and passed down to every step, with the
 * handles of its workbook, which the spreadsheet application holds; what
 * outlives an import is its front end's ProgramState.
 */
#ifndef KOVAN_STATE_H
#define KOVAN_STATE_H

#include "platform/files/error.h"

#include <limits.h>

#include <string>
#include <vector>

/* Sizes of the fixed buffers. */
#define FIELD_SIZE 60        /* one text field of a record, bytes with terminator */
#define SAMPLE_CAPACITY 752  /* samples per record; sheet rows 2..752 */
#define LINE_SIZE 5000       /* one record line, bytes with terminator */
#define HEADER_LINE_SIZE 200 /* one line while looking for the column header */
#define SPEC_POINT_COUNT 30  /* breakpoint table: 15 (time, level) pairs */
#define SPEC_BREAKPOINTS 15
#define SHEET_NAME_SIZE 31 /* a sheet name, bytes with terminator */
#define PATH_SIZE PATH_MAX /* a full path, bytes with terminator */

/* Record layouts, chosen by the column header line. */
#define LAYOUT_PLAIN 0       /* no destination, no test conditions */
#define LAYOUT_DESTINATION 1 /* destination, no test conditions */
#define LAYOUT_CONDITIONS 2  /* destination and test conditions */
#define LAYOUT_JITTER 3      /* conditions plus jitter buffer and packet size */

/* Colours, 0xRRGGBB. */
#define COLOUR_RED 0xFF0000
#define COLOUR_GREEN 0x00FF00
#define COLOUR_BLACK 0x000000
#define COLOUR_LABEL 0x00FF0F

/* Verdicts of a sample (NoRq, PASS, FAIL) and of a run (all four). */
#define VERDICT_NO_LIMIT 0 /* a run without a limit */
#define VERDICT_NORQ 1
#define VERDICT_PASS 2
#define VERDICT_FAIL 3

/* How the lookup of a run's limit came out: a limit, or exactly why there
   is none. Kept with the run where the lookup happens, so that the reports
   never have to guess. The values are stable: reports name them. */
typedef enum LimitOutcome {
    LIMIT_FOUND = 0,
    NO_LIMIT_NOT_APPLIED,        /* Apply off (no --apply-spec) */
    NO_LIMIT_NO_SAMPLES,         /* the record holds no sample */
    NO_LIMIT_UNKNOWN_TEST,       /* the test name matches no G.168 test */
    NO_LIMIT_FILE_MISSING,       /* g168spec.ini is not in the result file's folder */
    NO_LIMIT_FILE_UNREADABLE,    /* g168spec.ini is there but cannot be read */
    NO_LIMIT_NO_SECTION,         /* g168spec.ini has no section for the test */
    NO_LIMIT_INCOMPLETE_SECTION, /* the section lacks "PARAMS:" or an item it counts */
} LimitOutcome;

#define LIMIT_REASON_SIZE 160 /* the text of a lookup's outcome, bytes with terminator */
#define FAIL_TIMES_KEPT 20    /* times of the first failing samples a run keeps */

typedef struct LimitLookup {
    LimitOutcome outcome;
    char reason[LIMIT_REASON_SIZE]; /* why there is none, as the step that found out said it; empty with a limit */
} LimitLookup;

/* Where a run's limit came from. */
#define LIMIT_NONE 0
#define LIMIT_COMPUTED 1       /* from the run's test conditions */
#define LIMIT_PARAMETER_FILE 2 /* from g168spec.ini */

typedef struct ResultRecord {
    char date[FIELD_SIZE];
    char time[FIELD_SIZE];
    char testName[FIELD_SIZE];
    char spanName[FIELD_SIZE];
    char channels[FIELD_SIZE];
    char duration[FIELD_SIZE]; /* computed: deltaT * lastRow, one decimal */
    char destination[FIELD_SIZE];
    char lRin[FIELD_SIZE];
    char lSgen[FIELD_SIZE];
    char freq[FIELD_SIZE];
    char hybridModel[FIELD_SIZE];
    char hybridLevel[FIELD_SIZE];
    char hybridDelay[FIELD_SIZE];
    char jitterBuffer[FIELD_SIZE];
    char packetSize[FIELD_SIZE];
    double deltaT; /* sample interval, seconds */
} ResultRecord;

/* How a run compares with the run of the same identity in a baseline, an
   earlier build's results. The values are stable: reports name them (by
   changeName, import/baseline.h). */
#define CHANGE_NONE 0   /* no baseline was given */
#define CHANGE_NEW 1    /* no baseline run has its identity (a new failure when it FAILs) */
#define CHANGE_SAME 2   /* none of the others */
#define CHANGE_BETTER 3 /* the same verdict, its worst margin further from the limit by more than the tolerance */
#define CHANGE_FIXED 4  /* it FAILed and now PASSes */
#define CHANGE_REGRESSION 5 /* PASS to FAIL, or PASS or FAIL to no limit */
#define CHANGE_MISSING 6    /* a baseline run that no run matched */
#define CHANGE_WORSE                                                                                              \
    7 /* the same verdict, its worst margin nearer the limit (or further over) by more than the tolerance */
#define CHANGE_COUNT 8 /* CHANGE_* values, for arrays indexed by them */

/* Where the noise reference a run was judged with came from. 0 in a run
   that used none: a test other than Noise-Pt. 2 and 3, or a limit from the
   parameter file. The values are stable: reports name them. */
#define NOISE_UNUSED 0
#define NOISE_INITIAL 1                 /* the initial -40 dBm0: no Noise-Pt. 1 run before it */
#define NOISE_THIS_FILE 2               /* the latest Noise-Pt. 1 run earlier in the same file */
#define NOISE_EARLIER_IMPORT 3          /* the latest Noise-Pt. 1 run of an earlier import (the window's) */
#define NOISE_REFERENCE_INITIAL (-40.0) /* dBm0 */

/* The noise reference: the L Sgen of the latest Noise-Pt. 1 run with a
   computed limit, which the Noise-Pt. 2 and 3 runs after it are judged
   from. An import takes it in its settings and gives back the one the next
   import starts from (ImportFacts.noiseNext): the window passes it on from
   one import to the next, the command line starts every file afresh. */
typedef struct NoiseReference {
    double level = NOISE_REFERENCE_INITIAL; /* dBm0 */
    int source = NOISE_INITIAL;             /* NOISE_INITIAL, _THIS_FILE or _EARLIER_IMPORT */
    std::string file;                       /* the result file that set it, for NOISE_EARLIER_IMPORT */
} NoiseReference;

/* A run's baseline run, as far as the reports show it. */
typedef struct RunBaseline {
    int change;         /* CHANGE_* */
    int verdict;        /* the baseline run's VERDICT_*; set unless change is CHANGE_NONE or CHANGE_NEW */
    int hasMargin;      /* 1 when the baseline run has a worst margin */
    double worstMargin; /* dB, rounded to 0.01 dB; set when hasMargin */
} RunBaseline;

/* A run's history over the builds of --history: earlier builds' reports,
   oldest first, and tonight's last. */
#define HISTORY_DEPTH_MOST 100                       /* earlier builds --history-depth may ask for */
#define HISTORY_BUILDS_MOST (HISTORY_DEPTH_MOST + 1) /* and tonight's */
#define HISTORY_ABSENT (-1)                          /* the verdict of a build that did not hold the run */

typedef struct RunHistory {
    int builds;                                   /* builds of the window, tonight's last; 0 without a history */
    int present;                                  /* of them, the builds that held the run, tonight's among them */
    signed char verdicts[HISTORY_BUILDS_MOST];    /* per build its VERDICT_*, or HISTORY_ABSENT */
    unsigned char hasMargin[HISTORY_BUILDS_MOST]; /* per build 1 when it had a worst margin */
    float worstMargin[HISTORY_BUILDS_MOST];       /* dB per build, rounded to 0.01 dB; set when hasMargin */
    int changes;    /* times its verdict differed from the one of the build before that held it */
    int flaky;      /* 1 when changes is 2 or more */
    int since;      /* the first build of the unbroken run of builds with tonight's verdict */
    int sinceCount; /* the builds of that run, tonight's among them */
} RunHistory;

#define ANY_SHEET_NAME_SIZE 32 /* the longest name a workbook takes (31 bytes), with terminator */

/* What one run of an import came to: what the Summary sheet, the status
   line of totals and other reports of verdicts read. Margins say how far a
   level lies outside the passing region, in dB: positive outside (failing),
   negative inside. Times are the sample's column A value, in seconds. */
typedef struct RunFacts {
    ResultRecord record;                 /* the run's text fields */
    char sheetName[ANY_SHEET_NAME_SIZE]; /* the name of the run's sheet, as the workbook holds it */
    int testIndex;                       /* row of the test table, -1 when the name matches none */
    int samples;                         /* sample rows on the sheet */
    int limitSource;                     /* LIMIT_* */
    int verdict;                         /* VERDICT_* */
    int passCount;                       /* samples judged PASS */
    int failCount;                       /* samples judged FAIL */
    int noRqCount;                       /* samples without a requirement */
    double firstFailTime;                /* s; set when failCount > 0 */
    int hasMargin;                       /* 1 once a sample was judged PASS or FAIL */
    double worstMargin;                  /* dB, the largest margin; set when hasMargin */
    double worstMarginTime;              /* s, the first sample with worstMargin */
    double worstLevel;                   /* dB, that sample's level */
    double worstLimit;                   /* dB, that sample's limit as looked up (before any band edge) */
    int failTimesKept;                   /* entries of failTimes in use: min(failCount, FAIL_TIMES_KEPT) */
    double failTimes[FAIL_TIMES_KEPT];   /* s, the times of the first failing samples */
    LimitLookup lookup;                  /* the limit's lookup: found, or why none */
    double seconds;                      /* s, wall time of writing the run's sheet */
    int occurrence;                      /* 1 for the file's first run of its identity, 2 for the next ... */
    RunBaseline baseline;                /* how it compares with its baseline run */
    int noiseSource;                     /* NOISE_*: the reference its limit was computed from, if any */
    double noiseReference;               /* dBm0, that reference; set unless noiseSource is NOISE_UNUSED */
    RunHistory history;                  /* its verdicts and worst margins over the builds of --history */
} RunFacts;

/* What a run's chart draws, kept for a report that draws its own charts:
   the level, and with a limit the lines of columns C and D and each
   sample's verdict. Floats are finer than the 0.01 dB a report shows and
   take half the room; an import keeps these only when asked to
   (ImportSettings.keepSeries), so that an ordinary import does not grow. */
typedef struct RunSeries {
    std::vector<float> level;            /* dB, per sample */
    std::vector<float> upper;            /* dB: the limit, or the band's upper edge; empty without a limit */
    std::vector<float> lower;            /* dB: the band's lower edge; empty but for a band test with a limit */
    std::vector<unsigned char> verdicts; /* VERDICT_NORQ, _PASS or _FAIL per sample; empty without a limit */
    std::vector<float> baseline; /* dB: a regression's baseline levels, as its chart draws them; else empty */
} RunSeries;

struct BaselineFile; /* the runs of an earlier build's result file (import/baseline.h) */
struct HistoryFile;  /* a result file's runs in the earlier builds (import/history.h) */

/* What the user chose for an import: the window's toggles, the command
   line's options. */
typedef struct ImportSettings {
    int apply = 0;               /* 1: runs judged against their G.168 limits */
    int summary = 0;             /* 1: a Summary sheet first */
    int printAllRows = 0;        /* 1: run sheets print every sample row; 0: one page each */
    std::string outputPath;      /* the workbook's path, replaced if it exists; empty = a free name */
    std::string outputDirectory; /* the folder of the workbook's free name; empty = the result file's */
    int replace = 0;             /* 1: a complete workbook replaces one of its first name (-f) */
    /* The runs to compare with, null for none; one without runs when the
       baseline holds no file of this name. Not owned. */
    const BaselineFile *baseline = nullptr;
    double tolerance = 1.0; /* dB: a worst margin that moves less is the same */
    /* The file's runs in earlier builds, null for none. Not owned. */
    const HistoryFile *history = nullptr;
    std::string build; /* the name of this build (--build); empty for none */
    /* For the HTML report: 1 keeps each run's RunSeries beside its facts;
       1 in htmlReport (the window's toggle, which needs keepSeries) saves
       the report beside the workbook. */
    int keepSeries = 0;
    int htmlReport = 0;
    /* 1: the saved workbook is offered to the user in the spreadsheet
       program (the window); the command line opens nothing. */
    int showWorkbook = 0;
    /* The noise reference the import starts from. */
    NoiseReference noise;
    /* The workbook's first name when this run of the program said it saved
       a workbook there (an earlier file of the batch): never replaced, the
       workbook takes a free name and says why; empty for none. */
    std::string savedByThisRun;
    /* The parameter file of files without test conditions, absolute; empty
       for g168spec.ini in the result file's folder. */
    std::string specFile;
    int noWorkbook = 0; /* 1: the runs are judged and kept, and no workbook is saved */
} ImportSettings;

/* What outlives an import: the spreadsheet application the program started
   and its flags, which the automation room alone writes. The window keeps
   one for as long as it runs; the command line imports each file with a new
   one, as a window that has just started. Every import is given its front
   end's. */
typedef struct ProgramState {
    int excelApp = 0;     /* the spreadsheet application, 0 when none */
    int excelStarted = 0; /* 1 while the program's own instance runs */
    int excelVisible = 0; /* last visibility read, 1 visible */
} ProgramState;

/* What one import works on: the result file, the record being written, the
   runs written so far, the workbook and its handles, the saved workbook's
   path, and the text of the last failure. Every member starts empty, so a new import
   (and a test) starts from ImportState{}. */
typedef struct ImportState {
    char error[ERROR_TEXT_SIZE] = ""; /* last failure's text; written where a failure is detected */
    ImportSettings settings;          /* what the user chose for it */

    /* The result file; written by the intake, closed by the import driver. */
    char path[PATH_SIZE] = "";          /* full path of the result file */
    int file = 0;                       /* open file handle, 0 when none */
    int layout = LAYOUT_PLAIN;          /* LAYOUT_*, from the column header line */
    char savedWorkbook[PATH_SIZE] = ""; /* where the import saved its workbook; empty = none; driver */
    /* The folder of the result file once it passed the size check, without
       a final '/' but for "/"; where the dialog of select_resultFile opens,
       empty for the dialog's own choice; intake. */
    char resultFolder[PATH_SIZE] = "";
    /* The line that says the result file's conversion from UTF-16 stands but
       its folder could not be synced, empty for none: the import then ends
       as failed, as a workbook whose folder could not be synced does;
       intake. */
    char unsyncedConversion[ERROR_TEXT_SIZE] = "";

    /* The working record; filled by the record parse, used by the driver. */
    char lineBuffer[LINE_SIZE] = "";    /* the record line being read; driver */
    ResultRecord record = {};           /* text fields of the current test run */
    double level[SAMPLE_CAPACITY] = {}; /* echo level per sample, dB */
    double time[SAMPLE_CAPACITY] = {};  /* sample time, s: deltaT * (i + 1) */
    int lastRow = 0;                    /* last sheet row holding a sample, 1..752 */
    int specStatus = 0;                 /* 0 when the current sheet has a limit */
    int testIndex = 0;                  /* current run's row in the test table, -1 for none; driver */
    NoiseReference noise;               /* the noise reference of the runs to come; driver */

    /* The current run's limit per sample and the lines its chart draws, dB;
       0.0 = no requirement. Filled by the driver through g168/. */
    double specLimit[SAMPLE_CAPACITY] = {};
    double upperLimit[SAMPLE_CAPACITY] = {}; /* column C: the limit, or the band's upper edge */
    double lowerLimit[SAMPLE_CAPACITY] = {}; /* column D: the band's lower edge */
    int baselineSeries = 0;             /* 1 when the current sheet's chart also draws its baseline run's levels */
    std::vector<double> baselineLevels; /* those levels, dB, when the series are kept */

    /* The runs written, in the order of the file; filled by the driver as
       each run's sheet is finished. A result file may hold any number. */
    std::vector<RunFacts> runs;
    std::vector<RunSeries> series; /* the runs' series, one per run, when settings.keepSeries */
    /* With a baseline: its runs that no run of the file matched, in its
       order; set once every run is written. */
    std::vector<RunFacts> missingRuns;

    /* The front end's spreadsheet instance, which the import starts or
       reuses; not owned. */
    ProgramState *program = nullptr;
    /* Spreadsheet handles; 0 when they refer to nothing. */
    int workbook = 0;   /* workbook of the import; automation */
    int sheet = 0;      /* sheet of the current test run; driver */
    int chart = 0;      /* chart on that sheet; chart step */
    int probeSheet = 0; /* sheet found while naming; sheet naming */
} ImportState;

/* The window's instance, as long as the program: its callbacks have
   nothing else to carry it from one import to the next (state/state.cpp,
   linked into the window program and the tests, not the command line). */
extern ProgramState program;

#endif
