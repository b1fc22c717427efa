/*
 * kovan-report, the command-line front end: its options, the result files
 * its arguments stand for, the run of one import per file, and the reports
 * of the runs' verdicts. The window program never includes this; the import
 * itself is the panel's, run on the display-free user interface.
 */
#ifndef KOVAN_CLI_H
#define KOVAN_CLI_H

#include "import/baseline.h"
#include "import/history.h"
#include "import/import.h"
#include "reports/reports.h"

#include <string>
#include <vector>

#define PROGRAM_NAME "kovan-report"

/* Exit statuses; a batch exits with the worst of its files'. A FAIL verdict
   counts only with --strict and only when nothing worse happened: its 3
   ranks between 0 and 1. With --strict=regressions a 3 is a regression or
   a missing run instead. */
#define EXIT_IMPORTED 0     /* every file imported */
#define EXIT_FAILED 1       /* a file rejected or its import failed, or a report not written */
#define EXIT_USAGE 2        /* bad arguments, or an unusable --output, --output-dir, --junit, --json or --html */
#define EXIT_VERDICT_FAIL 3 /* with --strict: every file imported, and a run FAILs or lacks a limit it needs */

#define BUILD_TEXT_MOST 200 /* bytes of --build's name */

#define STANDARD_OUTPUT "-" /* the FILE of --junit, --json or --html that stands for standard output */

typedef struct CliOptions {
    int applySpec = 0;                  /* -a */
    int summary = 0;                    /* -s */
    int printAllRows = 0;               /* --print-all-rows */
    const char *output = nullptr;       /* -o FILE, as given */
    const char *outputDir = nullptr;    /* -d DIR, as given */
    int jobs = 0;                       /* -j N; 0 until set, then at least 1 */
    int quiet = 0;                      /* -q */
    const char *junit = nullptr;        /* --junit FILE, as given */
    const char *json = nullptr;         /* --json FILE, as given; "-" for standard output */
    const char *html = nullptr;         /* --html FILE, as given; "-" for standard output */
    int strict = 0;                     /* --strict */
    int force = 0;                      /* -f: a workbook replaces one of its name */
    int strictRegressions = 0;          /* --strict=regressions, or --strict=worse */
    int strictWorse = 0;                /* --strict=worse: a run that got worse fails the gate too */
    const char *baseline = nullptr;     /* --baseline PATH, as given */
    double tolerance = 1.0;             /* --tolerance DB */
    int toleranceGiven = 0;             /* 1 when --tolerance was given */
    const char *build = nullptr;        /* --build TEXT, as given */
    const char *history = nullptr;      /* --history DIR, as given */
    const char *specFile = nullptr;     /* --spec-file PATH, as given */
    int noWorkbook = 0;                 /* --no-workbook */
    int historyDepth = 10;              /* --history-depth N: the earlier builds used, 1 to HISTORY_DEPTH_MOST */
    int historyDepthGiven = 0;          /* 1 when --history-depth was given */
    double started = 0.0;               /* when the run began, s since the epoch: the reports' time */
    std::string junitPath;              /* --junit FILE made absolute, as its saved line shows it, or "-" */
    std::string jsonPath;               /* --json FILE likewise */
    std::string htmlPath;               /* --html FILE likewise */
    std::vector<const char *> operands; /* result files and folders, as given */
    std::vector<char> given;            /* 1 per row of cliOptionTable that was given */
} CliOptions;

/* How the JSON report's options record a row of cliOptionTable. */
enum OptionRecord {
    RECORD_NEVER,  /* not at all: --help and --version end the run */
    RECORD_ALWAYS, /* always, with its default when not given */
    RECORD_GIVEN,  /* only when given, or when its recordedWith option is */
};

/* What a row's take returns when the run goes on. */
#define OPTION_TAKEN (-1)

/* One option of kovan-report, or one value of an option's optional
   argument ("--strict=regressions"): such rows of one long name follow
   each other, the row without a value first. */
typedef struct CliOption {
    const char *longName;     /* "output-dir", without the dashes */
    const char *shortNames;   /* its letters, the first shown in --help ("Vv"); null for none */
    int argument;             /* no_argument, required_argument or optional_argument */
    const char *argumentName; /* "FILE" as --help shows it; the value itself for a row of a value */
    const char *help;         /* its --help text, lines apart by '\n' */
    const char *jsonKey;      /* its key in the JSON report's options; null for RECORD_NEVER */
    int record;               /* OptionRecord */
    const char *recordedWith; /* the long name of an option whose giving records this one too; null */
    /* Stores the option and its argument (null for none) into *options.
       Returns OPTION_TAKEN, or the exit status when the run ends here,
       after saying why on standard error for EXIT_USAGE. */
    int (*take)(CliOptions *options, const char *argument);
    /* Its value as JSON; null for RECORD_NEVER. */
    std::string (*value)(const CliOptions &options);
} CliOption;

/* kovan-report's options, in the order of --help. */
extern const CliOption cliOptionTable[];
extern const size_t cliOptionCount;

/* The --help text, its options made from cliOptionTable. */
std::string cliHelpText(void);

/* The names of a row as its --help line begins: "  -o, --output=FILE",
   "      --strict=regressions". */
std::string cliOptionNames(const CliOption &row);

/* The JSON report's options of a parsed command line: key and value as
   JSON, in the table's order; every option given is among them. */
std::vector<std::pair<std::string, std::string>> cliOptionsJson(const CliOptions &options);

/* One result file of the run: the name the user gave (a folder's files as
   "folder/name"), its absolute path, and, once its import has ended, how. */
typedef struct ResultInput {
    std::string name;         /* as given; the prefix of its status lines in a batch */
    std::string path;         /* absolute, as the status lines and reports show it */
    std::string relativePath; /* relative to the folder or file given: its name without folders */
    std::string target;       /* workbook folder and stem its name is made from */
    int firstOfName = 1;      /* 1: no earlier input's workbook has its first name, so -f may replace it */
    /* Its first name when an earlier input of the batch was said to have
       saved its workbook under it: never replaced then; else empty. */
    std::string savedByEarlier;
    int status = -1;   /* EXIT_* once done; -1 while pending or running */
    ImportFacts facts; /* what its import came to, when the reports or --strict need it */
    /* What it is compared with; null without --baseline. */
    const BaselineFile *baseline = nullptr;
    /* Its runs in the earlier builds; null without --history. */
    const HistoryFile *history = nullptr;
} ResultInput;

/* The baseline of --baseline: the runs of each of its result files, or of
   each file of the JSON report. Its files do not move once read: the inputs
   point at them. */
typedef struct Baseline {
    std::vector<BaselineFile> files;
    BaselineFile none;  /* the partner of a file that has none: no runs, every run new */
    int fromReport = 0; /* 1 when read from a JSON report */
    /* Once paired: per file of it that no result file pairs with, its runs
       as missing (ImportFacts.unpaired), in the order of files. */
    std::vector<ImportFacts> unpaired;
} Baseline;

/* Parses argv into *options with getopt_long. Returns -1 to go on, or the
   exit status when the run ends here: 0 after --help or --version, EXIT_USAGE
   after a usage error (the error and a hint are then on standard error). */
int parseOptions(int argc, char **argv, CliOptions *options);

/* A file's name as shown on standard error, its control bytes escaped by
   ShownName, fits SHOWN_NAME_SIZE bytes (a longer one is cut). */
#define SHOWN_NAME_SIZE (4 * PATH_SIZE)

/* Prints "kovan-report: <name>: <reason>" on standard error, the name as
   ShownName shows it: the one form of a line about one file. */
void fileMessage(const std::string &name, const char *reason);

/* Sets how the console prints the status lines of the imports that follow:
   quiet 1 keeps only the error lines; prefix (copied, "" for none) begins
   every printed line; progressName names the file on the progress line,
   null for no progress. */
void consoleSetup(int quiet, const char *prefix, const char *progressName);

/* Prints "kovan-report: <text>" and the --help hint on standard error;
   returns EXIT_USAGE. */
int usageError(const char *text);

/* Refuses, with a message on standard error, an --output whose folder is
   missing or that is a directory, another non-regular file or the result
   file itself, and an --output-dir that is no usable folder. Returns 0 or
   EXIT_USAGE. */
int checkOutputs(const CliOptions &options);

/* Refuses, with a message on standard error, a --junit, --json or --html
   FILE that cannot take its report: by the rules of checkOutputs, and when
   it is one of the result files, the --output workbook or another report's
   file.
   Returns 0 or EXIT_USAGE. */
int checkReports(const CliOptions &options, const std::vector<ResultInput> &inputs);

/* Refuses, with a message on standard error, an --output, --junit, --json
   or --html FILE that names a result file of the baseline, by any path or
   link: the earlier build's results are an input as the files imported
   are. Returns 0 or EXIT_USAGE. */
int checkBaselineOutputs(const CliOptions &options, const Baseline &baseline);

/* Turns the operands into result files: a file stands for itself, a folder
   for the *.csv and *.log regular files directly in it, in byte order of
   their names; *sawFolder tells whether any operand was a folder. Returns
   EXIT_IMPORTED, or EXIT_FAILED when a folder cannot be read or holds no
   result file (said on standard error; the other operands are kept). */
int collectInputs(const CliOptions &options, std::vector<ResultInput> *inputs, int *sawFolder);

/* Imports one result file in this process through importResultFile with
   the options' settings, its status lines begun by prefix, with a progress
   line when progress is 1, and keeps what it came to in input->facts.
   Returns its EXIT_* status. */
int importInput(const CliOptions &options, ResultInput *input, const char *prefix, int progress);

/* Runs importInput for input, keeping its status in input->status and
   when it began and how long it took in input->facts. Returns the status. */
int importTimed(const CliOptions &options, ResultInput *input, const char *prefix, int progress);

/* Imports every input, each in a child process of its own, at most
   options.jobs at a time, and sets each input's status. Imports whose
   workbooks are named from the same folder and stem run one after another,
   in order, so that their names do not depend on timing. */
void runBatch(const CliOptions &options, std::vector<ResultInput> *inputs);

/* Runs, in a batch's child that the system started again with the
   parent's arguments (platform/process: batchChildRole), the import of
   inputs[job], its facts left in the parent's facts file. Ends the process. */
[[noreturn]] void runBatchChildJob(const CliOptions &options, std::vector<ResultInput> *inputs, int job,
                                   long long facts);

/* The inputs as a batch gives them to its children (platform/process:
   batchGive): each one's fields as collected, with savedByEarlier. */
std::string batchJobsText(const std::vector<ResultInput> &inputs);

/* Reads into *inputs what batchJobsText wrote. Returns 0, or -1 for bytes
   it did not write (*inputs then undefined). */
int readBatchJobs(const std::string &text, std::vector<ResultInput> *inputs);

/* Whether the imports must keep their facts: for --junit, --json, --html
   and --strict. */
int wantsFacts(const CliOptions &options);

/* Completes input->facts, which its import filled, with the file's name
   and path. */
void keepFacts(ResultInput *input);

/* Writes input.facts to fd, where a batch's child leaves them for its
   parent. Returns 0, or -1 when they could not all be written. */
int sendFacts(int fd, const ResultInput &input);

/* Reads into input->facts what sendFacts left in fd. Returns 0, or -1 when
   fd holds no complete facts (the child ended before it wrote them all). */
int receiveFacts(int fd, ResultInput *input);

/* The runs' series as the bytes sendFacts writes after the runs
   (cli_series.cpp); none for none. */
std::string seriesBytes(const std::vector<RunSeries> &series);

/* Reads what seriesBytes wrote for `runs` runs into *series. Returns 0, or
   -1 when bytes hold other than none or exactly that many runs' series. */
int readSeries(const std::string &bytes, size_t runs, std::vector<RunSeries> *series);

/* Writes the --junit, --json and --html reports of every input and of the
   baseline's unpaired files, with the history of --history (empty
   without), each replacing its file atomically (or to standard output for
   "-"), and names them on standard error unless quiet. Returns 0, or
   EXIT_FAILED after saying on standard error why one could not be written. */
int writeReports(const CliOptions &options, const History &history, const std::vector<ResultInput> &inputs,
                 const Baseline &baseline);

/*
 * The baseline (cli_baseline.cpp).
 */

/* Reads options.baseline into *baseline: a JSON report that --json wrote,
   a result file, or a folder of result files, each judged with the
   options' settings and nothing written. Returns 0, or EXIT_USAGE after
   saying on standard error why it is no baseline. */
int loadBaseline(const CliOptions &options, Baseline *baseline);

/* A JSON report that --json wrote, in the compact form its reader keeps:
   its format version and time, and per file (of "files") its name as
   "<file> in <report>", its relative path (a version-1 report's file name
   without folders) and its runs, each with its identity (the test, its
   parts, the occurrence), verdict and worst margin, indexed by identity.
   Some three times the report's size in memory. */
typedef struct JsonReport {
    int formatVersion = 0;
    std::string created; /* its "created", as it stands; empty without one */
    std::vector<BaselineFile> files;
} JsonReport;

/* How deep a JSON report may nest its objects and arrays; ours nest 5. */
#define REPORT_MOST_DEPTH 32

/* Reads text, a JSON report of reportName, into *report. Returns 0, or -1
   with why it is none in err (ERROR_TEXT_SIZE bytes: not JSON, nested
   deeper than REPORT_MOST_DEPTH, a format version other than 1 or 2, a run
   without its identity ...), unescaped: the caller escapes it where it is
   shown. Throws std::bad_alloc when memory runs out. */
int readJsonReportText(const std::string &text, const std::string &reportName, JsonReport *report, char *err);

/* readJsonReportText of the file at path, which must be a regular file of
   at most 1 GiB, opened without waiting on a FIFO. Returns 0, or -1 with
   why in err. Throws std::bad_alloc when memory runs out. */
int readJsonReportFile(const char *path, JsonReport *report, char *err);

/* The bytes of readJsonReportFile's file, within its bounds, into *text,
   without parsing them. Returns 0, or -1 with why in err. Uses the
   platform's file handles, which are not for two threads at once. */
int readJsonReportBytes(const char *path, std::string *text, char *err);

/* readJsonReportText into *baseline's files. Returns 0, or -1 with why it
   is no baseline in err (ERROR_TEXT_SIZE bytes). */
int readBaselineReport(const std::string &text, const std::string &reportName, Baseline *baseline, char *err);

/*
 * The history of earlier builds (cli_history.cpp).
 */

/* Reads options.history, a folder of JSON reports that --json wrote: each
   *.json file's report time from its start, then the newest
   options.historyDepth of them by that time whole, each paired with the
   inputs by pairFiles and kept compact in history->files, oldest first. A
   report that cannot be used is skipped with one line on standard error
   and leaves its place empty; the report of --json itself is left out.
   Names this build options.build or its time. Returns 0 (nothing done
   without --history), or EXIT_USAGE when the folder cannot be read, holds
   no usable report, or -o, --junit or --html names one of its reports. */
int loadHistory(const CliOptions &options, const std::vector<ResultInput> &inputs, History *history);

/* Points every input at its file of history (none without --history). */
void pairHistory(const CliOptions &options, const History &history, std::vector<ResultInput> *inputs);

/* Prints the line "History: 10 builds, 2 flaky, 5 failing since an
   earlier build" of the whole batch on standard error. */
void printHistorySummary(const History &history, const std::vector<ResultInput> &inputs);

/* The file of files each input pairs with, into (*partners)[input],
   null for none: the only one when both sides are a single file, else the
   one of the same relative path. Returns 0, or -1 with why in err
   (ERROR_TEXT_SIZE bytes) when two files would pair with one input, or one
   file with two inputs, naming both. The one pairing rule, for a baseline
   and for each report of a history alike. */
int pairFiles(const std::vector<BaselineFile> &files, const std::vector<ResultInput> &inputs,
              std::vector<const BaselineFile *> *partners, char *err);

/* Gives every input its baseline file by pairFiles (the none file when
   there is none), which its import names in its status lines. Files that
   would pair two ways are a usage error naming both. Each baseline file that pairs
   with none goes into baseline->unpaired, every run of it missing.
   Returns 0 or EXIT_USAGE. */
int pairBaseline(const CliOptions &options, Baseline *baseline, std::vector<ResultInput> *inputs);

/* Names on standard error, unless quiet, each baseline file that no
   result file pairs with, as in "kovan-report: old/gone.csv: no result
   file pairs with this baseline file: its 27 runs are missing". */
void reportUnpaired(const CliOptions &options, const Baseline &baseline);

/* The gate of options: GATE_WORSE with --strict=worse, else
   GATE_REGRESSIONS. */
int optionsGate(const CliOptions &options);

/* Says on standard error, one line per run, which runs of inputs and of
   the baseline's unpaired files fail gate (GATE_*), as in "kovan-report:
   suite.csv: regression: 2Aa ch 1 to ECAN 1: PASS at -5.00 dB in the
   baseline, now FAIL at 1.00 dB", "kovan-report: suite.csv: new failure:
   ...: FAIL at 1.00 dB, not in the baseline", "kovan-report: suite.csv:
   missing: 2Aa ch 4 to ECAN 1: PASS at -5.00 dB in the baseline" and
   "worse: ...". Returns the number of such runs. */
int reportRegressions(const std::vector<ResultInput> &inputs, const Baseline &baseline, int gate);

/* Prints the line of changes of the whole batch, as in "Against the
   baseline: 3 regressions, 1 new failure, 0 missing, 2 worse, 1 fixed", on
   standard error, the unpaired files' runs counted as missing. */
void printBaselineSummary(const std::vector<ResultInput> &inputs, const Baseline &baseline);

/* Prints the batch's summary line, "3 files: 2 imported, 1 failed", on
   standard error. */
void printSummary(const std::vector<ResultInput> &inputs);

/* Says on standard error, one line per result file and reason, which runs
   got no limit although they need one (the parameter file missing or
   unreadable, its section missing or incomplete), as in "kovan-report:
   suite.csv: no limit for 30 runs: g168spec.ini file not found". Returns
   the number of such runs. */
int reportMissingLimits(const std::vector<ResultInput> &inputs);

/* Says on standard error, one line per result file with runs whose
   verdict is FAIL, how many and which, by their sheets: the first
   FAILING_NAMES_SHOWN, then "and N more", as in "kovan-report: suite.csv:
   2 runs FAIL: 2Ba - x, 3C - y". Returns the number of such runs. */
int reportFailingRuns(const std::vector<ResultInput> &inputs);

/* The run's exit status: the worst of the files' and of collectStatus, the
   status of turning the operands into files; with --strict, when that is
   EXIT_IMPORTED and a run's verdict is FAIL or a run lacks a limit it needs,
   EXIT_VERDICT_FAIL; with --strict=regressions or --strict=worse, when that
   is EXIT_IMPORTED and a run fails the gate (failsGate, the unpaired
   files' missing runs too), EXIT_VERDICT_FAIL. */
int runExitStatus(const CliOptions &options, const std::vector<ResultInput> &inputs, const Baseline &baseline,
                  int collectStatus);

#endif
