/*
 * kovan-report's options, parsed with getopt_long in the GNU manner: short
 * and long forms, "--output=FILE", options after the operands, "--" to end
 * them. glibc's own messages name the problem; every message names the
 * program "kovan-report", whatever it was started as. The --help text is
 * also the source of the manual page (help2man), so it keeps the GNU layout:
 * usage, description, options, exit status, examples.
 *
 * Each option is one row of cliOptionTable: its names, its argument, its
 * help and the key the JSON report records it under. The --help text,
 * getopt_long's two tables and the report's options are all made from it,
 * so a new option is one row (and, when it needs one, a field of
 * CliOptions).
 */
#include "cli/cli.h"

#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/process/process.h"
#include "state/version.h"

#include <cmath>

#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

/* The --help text around the options. */
static const char helpIntro[] = "Usage: kovan-report [OPTION]... FILE|DIR...\n"
                                "Convert Kovan G.168 echo-canceller result files into .xlsx workbooks, one\n"
                                "worksheet per test run with its parameters, its data and a chart.\n"
                                "\n"
                                "Each result FILE (*.csv or *.log) becomes a workbook beside it, named after\n"
                                "it: NAME.xlsx, or NAME (2).xlsx and so on when that exists; an existing file\n"
                                "is never replaced unless --output or --force says so, and never by the\n"
                                "workbook of a failed import, which takes a free name beside it and is said\n"
                                "to be partial. A DIR stands for the *.csv and *.log files directly in it\n"
                                "(the extension in either letter case), in name order. Several files are\n"
                                "imported side by side, and one failing does not stop the others.\n"
                                "\n"
                                "Status lines and errors go to standard error; standard output stays empty\n"
                                "unless --json -, --junit - or --html - puts a report there. With several\n"
                                "files each line starts with the file's name, and a summary line ends the\n"
                                "run. On a terminal, an import that runs alone shows its progress.\n"
                                "\n"
                                "Options:\n";
// Follows the option rows in cliHelpText; its leading newline makes the blank line after the last
// of them. The text is one fixed literal, so the statuses, counts and rules it spells out do not
// follow a change in the code and have to be edited here too.
static const char helpEnd[] = "\n"
                              "The FILE of --junit, --json or --html is written once every import has\n"
                              "ended, replacing it if it exists, as --output does; - is standard output.\n"
                              "\n"
                              "Files without test conditions take their limits from g168spec.ini in the\n"
                              "result file's folder. A run gets no limit, and is shown as \"no limit\" with\n"
                              "its reason, when the limits are not applied, it has no samples, its test\n"
                              "name matches no G.168 test, g168spec.ini is missing or unreadable (the\n"
                              "status then says \"No limits: g168spec.ini not found in DIR\"), it has no\n"
                              "section for the test, or the section lacks PARAMS: or an item it counts.\n"
                              "The reason is the Summary sheet's Reason column, the JUnit skipped message\n"
                              "and the JSON's limitOutcome and reason. With --strict the last three kinds,\n"
                              "from the parameter file, are no pass: each result file with such runs gets\n"
                              "a line naming the reason, and the exit status is 3. A run whose test is\n"
                              "unknown stays skipped.\n"
                              "\n"
                              "With --baseline each run is found again in the baseline by its identity:\n"
                              "its test, the test conditions its record holds (L Rin, L Sgen, Freq, hybrid\n"
                              "model, level and delay, jitter buffer, packet size), its channel(s) and\n"
                              "destination, and its occurrence, the first, second ... run with all of\n"
                              "these equal, in file order. A result file or folder is imported with the\n"
                              "same options, and nothing is written for it; one file is compared with\n"
                              "one, several pair by their path relative to the folder or file given (a\n"
                              "JSON report records it). Two baseline files that would pair with one\n"
                              "result file, or one with two, are a usage error; a baseline file that\n"
                              "pairs with none is named, and its runs are missing. Each run is a\n"
                              "regression (it PASSed and now FAILs, or had a verdict and now has no\n"
                              "limit), fixed (FAIL to PASS), worse (the same verdict, PASS or FAIL, and\n"
                              "the worst margin moved toward the limit, or further over it, by more than\n"
                              "the tolerance), better (the same the other way), same, or new (a new\n"
                              "failure when it FAILs); each baseline run that nothing matched is missing.\n"
                              "Margin drift without a verdict change never fails --strict=regressions.\n"
                              "The Summary sheet, the reports and the line \"Against the baseline: N\n"
                              "regressions, N new failures, N missing, N worse, N fixed\" after the\n"
                              "totals show it; with a baseline, JUnit gives a known failure (FAIL in the\n"
                              "baseline too) as skipped, a regression, a new failure and a missing run\n"
                              "as failures. A baseline that cannot be read, or a JSON report of a format\n"
                              "version other than 1 or 2, is a usage error.\n"
                              "\n"
                              "With --history the *.json files of DIR are ordered by their report time,\n"
                              "and the newest N are read; runs are found in them as in a baseline, whose\n"
                              "place the newest takes when --baseline is not given. A build is named by\n"
                              "its --build, else by its report time. A run is flaky when its verdict\n"
                              "changed twice or more within these builds and this one; it FAILs since a\n"
                              "build when every build from that one on FAILed it. The Summary's History\n"
                              "column, the reports and the line \"History: N builds, N flaky, N failing\n"
                              "since an earlier build\" show it. A report that cannot be used is skipped\n"
                              "with a line saying why; a DIR without a usable one is a usage error.\n"
                              "\n"
                              "Exit status:\n"
                              "  0  every file imported\n"
                              "  1  a file was rejected or its import failed, or a report was not written\n"
                              "  2  usage error, or an unusable --output, --output-dir or report FILE\n"
                              "  3  with --strict: every file imported, and a run's verdict is FAIL or a\n"
                              "     run lacks the limit g168spec.ini should give it; with\n"
                              "     --strict=regressions: every file imported, and a run is a regression\n"
                              "     or new failure, or a baseline run is missing; --strict=worse: also\n"
                              "     when a run got worse\n"
                              "With several files the status is the worst of them: 2 before 1, 1 before 3.\n"
                              "Without --strict verdicts never change the exit status.\n"
                              "\n"
                              "Examples:\n"
                              "  Import suite.csv with limits and verdicts into suite.xlsx beside it:\n"
                              "    $ kovan-report -a suite.csv\n"
                              "  Import every result file in results/ into a workbook in reports/:\n"
                              "    $ kovan-report -a -d reports results/\n"
                              "  Import suite.log into week12.xlsx, replacing that file:\n"
                              "    $ kovan-report -o week12.xlsx suite.log\n"
                              "  In a CI job: JUnit XML for the CI server, and the job fails on a FAIL:\n"
                              "    $ kovan-report -a --strict --junit verdicts.xml results/\n"
                              "  In a CI job with known failures: fail only on a regression, a new failure\n"
                              "  or a missing run, never on margin drift alone:\n"
                              "    $ kovan-report -a --baseline=last-night/ --strict=regressions results/\n";

/* A long option's code for getopt_long: its row's index above 255, where no
   short form's letter is. */
#define LONG_CODE 256

/* The column of the options' help in --help, and where it goes on. */
#define HELP_COLUMN 24
// Lines after the first of a row's help start two columns further in than HELP_COLUMN.
#define HELP_NEXT_COLUMN 26

/* A row's value in the JSON report. */
static std::string jsonBool(int value)
{
    // Any value but 0 counts as true.
    return value ? "true" : "false";
}

/* A text option as JSON: its value as given, or null when not given. */
static std::string jsonOptionText(const char *value)
{
    return value ? jsonText(value) : "null";
}

/* An option's value without the blanks (spaces and tabs) around it: a
   value from a script's variable may carry them on either side, and both
   sides are read alike. */
static std::string unblanked(const char *text)
{
    // The text must not be null, which std::string cannot be made from. The callers reach this
    // with the argument of a required_argument option, which getopt_long has set.
    std::string value = text;
    // Both searches fail together, when the text is empty or holds blanks alone.
    size_t first = value.find_first_not_of(" \t"), last = value.find_last_not_of(" \t");
    // For " 4\t" both first and last are 1, so the result is substr(1, 1), "4". Blanks alone give
    // an empty string, which both callers refuse.
    return first == std::string::npos ? "" : value.substr(first, last - first + 1);
}

/* N of --jobs: a whole number from 1 up. Returns it, or 0 when it is none. */
static int jobCount(const char *text)
{
    // strtoll skips blanks before a number but stops at those behind it, so without this "4 "
    // would be refused while " 4" passed.
    std::string value = unblanked(text);
    char *end;
    // A number too large for long long comes back as LLONG_MAX and one too small as LLONG_MIN, so
    // both fall outside the range tested next and errno need not be read.
    long long n = strtoll(value.c_str(), &end, 10);
    // The end must be the end of the text, so "4x" and "2.5" are refused. The range is tested on
    // the long long, before the cast to int could change the value. 0 can stand for failure
    // because it is no valid count itself.
    return !value.empty() && *end == '\0' && n >= 1 && n <= INT_MAX ? (int)n : 0;
}

/* DB of --tolerance: a finite number from 0 up, in the C locale. Returns 0,
   or -1 when it is none. */
static int toleranceValue(const char *text, double *value)
{
    // The string has to outlive the scan, which reads its bytes through c_str().
    std::string given = unblanked(text);
    double number;
    int length = (int)given.size();
    // The scan must account for the full length, so text left over after a number is refused. NaN
    // needs the isfinite test, as it is not less than 0. *value is written only after all of this
    // has passed, so a refused argument leaves what was there.
    if (length == 0 || ScanNumber(given.c_str(), length, &number) != length || !std::isfinite(number) ||
        number < 0.0)
        return -1;
    *value = number;
    return 0;
}

// Returns an exit status and not OPTION_TAKEN, which makes parseOptions stop at this option: what
// getopt_long would hand out after it is not parsed, and the checks that follow the loop, such as
// the one for a missing result file, do not run.
static int showHelp(CliOptions *, const char *)
{
    fputs(cliHelpText().c_str(), stdout);
    // The text may still wait in stdio's buffer after fputs; flushing here lets a failed write, to
    // a full disk for instance, show in the exit status.
    return fflush(stdout) == 0 ? EXIT_IMPORTED : EXIT_FAILED;
}

// Ends the parsing in the same way as showHelp, with the outcome of the flush as the exit status.
static int showVersion(CliOptions *, const char *)
{
    char text[VERSION_TEXT_SIZE];
    versionText(PROGRAM_NAME, text, sizeof text);
    fputs(text, stdout);
    return fflush(stdout) == 0 ? EXIT_IMPORTED : EXIT_FAILED;
}

// Fits the table's take function: OPTION_TAKEN lets parseOptions go on, anything else is the
// status the program ends with. A repeated option overwrites the earlier value.
static int takeJobs(CliOptions *options, const char *argument)
{
    char message[128];
    // The 0 of a refused argument is also what parseOptions reads as "not given" and replaces by
    // processorCount(). The two do not mix, because a refusal returns here and parseOptions passes
    // it on before it gets that far.
    if ((options->jobs = jobCount(argument)) != 0)
        return OPTION_TAKEN;
    // snprintf cuts a long argument to what the buffer holds and still ends the text with a null
    // byte.
    snprintf(message, sizeof message, "invalid number of jobs: '%s'", argument);
    return usageError(message);
}

// The default is a valid tolerance too, so the value cannot tell whether the option was given.
// toleranceGiven does, and parseOptions uses it to refuse --tolerance when there is neither a
// baseline nor a history.
static int takeTolerance(CliOptions *options, const char *argument)
{
    char message[128];
    options->toleranceGiven = 1;
    if (toleranceValue(argument, &options->tolerance) == 0)
        return OPTION_TAKEN;
    // At most 60 bytes of the argument are shown, so the hint behind it is not cut off: 49 bytes
    // of fixed text and 60 make 109, within the 128 of the buffer.
    snprintf(message, sizeof message, "invalid tolerance: '%.60s' (a number of dB, 0 or more)", argument);
    return usageError(message);
}

// Reads N by the rules of jobCount, a whole number from 1 up with blanks around it allowed, and
// adds an upper bound. historyDepthGiven serves as toleranceGiven does: parseOptions needs it to
// refuse a depth without --history.
static int takeHistoryDepth(CliOptions *options, const char *argument)
{
    char message[128];
    options->historyDepthGiven = 1;
    // The assignment comes first in the condition, so the bound is tested on the new value. The
    // row's help writes the bound out as a number, so a change of HISTORY_DEPTH_MOST needs a
    // change there as well.
    if ((options->historyDepth = jobCount(argument)) != 0 && options->historyDepth <= HISTORY_DEPTH_MOST)
        return OPTION_TAKEN;
    snprintf(message, sizeof message, "invalid history depth: '%.60s' (1 to %d reports)", argument,
             HISTORY_DEPTH_MOST);
    return usageError(message);
}

/* Rows of one long name that stand for the values of its optional argument
   (--strict, --strict=regressions) follow each other. */
const CliOption cliOptionTable[] = {
    {"apply-spec", "a", no_argument, nullptr,
     "add the G.168 (2007) limit and a PASS, FAIL or NoRq\n"
     "verdict per sample",
     "applySpec", RECORD_ALWAYS, nullptr,
     [](CliOptions *o, const char *) {
         // The take functions of the rows only store. Whether options fit together is tested in
         // parseOptions after the last one, since they may come in any order: --strict may stand
         // before --apply-spec.
         o->applySpec = 1;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonBool(o.applySpec); }},
    {"summary", "s", no_argument, nullptr,
     "put a Summary sheet first: one row per run with its\n"
     "verdict, FAIL count and worst margin",
     "summary", RECORD_ALWAYS, nullptr,
     [](CliOptions *o, const char *) {
         o->summary = 1;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonBool(o.summary); }},
    {"print-all-rows", nullptr, no_argument, nullptr,
     "print every sample row of a run sheet, not one page\n"
     "per run",
     "printAllRows", RECORD_GIVEN, nullptr,
     [](CliOptions *o, const char *) {
         o->printAllRows = 1;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonBool(o.printAllRows); }},
    {"output", "o", required_argument, "FILE",
     "write the workbook to FILE, replacing it if it exists;\n"
     "only with a single result FILE",
     "output", RECORD_ALWAYS, nullptr,
     [](CliOptions *o, const char *a) {
         // Stores the pointer getopt_long gave, which points into argv, so argv must outlive the
         // options. Given twice, the last one holds. An empty text is taken here and refused in
         // parseOptions.
         o->output = a;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonOptionText(o.output); }},
    {"output-dir", "d", required_argument, "DIR", "put the workbooks into DIR, under the same naming", "outputDir",
     RECORD_ALWAYS, nullptr,
     [](CliOptions *o, const char *a) {
         o->outputDir = a;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonOptionText(o.outputDir); }},
    {"force", "f", no_argument, nullptr,
     "replace an existing workbook of the same name, as\n"
     "--output does, in place of taking NAME (2).xlsx",
     "force", RECORD_GIVEN, nullptr,
     [](CliOptions *o, const char *) {
         // Conflicts with --no-workbook, which parseOptions refuses together with --output,
         // --output-dir and --force.
         o->force = 1;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonBool(o.force); }},
    {"jobs", "j", required_argument, "N",
     "run up to N imports at once (default: the number of\n"
     "processors)",
     "jobs", RECORD_ALWAYS, nullptr, takeJobs, [](const CliOptions &o) { return std::to_string(o.jobs); }},
    {"junit", nullptr, required_argument, "FILE",
     "write every run's verdict as JUnit XML to FILE: a\n"
     "testsuite per result file with its start, time and\n"
     "host, a testcase per run of the class STEM.TEST\n"
     "(suite-l2.2Aa), FAIL as a failure naming the worst\n"
     "and the failing samples, NoRq and no limit as\n"
     "skipped with the reason",
     "junit", RECORD_ALWAYS, nullptr,
     [](CliOptions *o, const char *a) {
         // The name is kept as given for the record in the JSON report; parseOptions makes
         // junitPath from it, and json and html are handled alike.
         o->junit = a;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonOptionText(o.junit); }},
    {"json", nullptr, required_argument, "FILE",
     "write the program, version, time, options and totals,\n"
     "and every run's verdict, counts, worst margin and\n"
     "reason as JSON to FILE; times to the sample\n"
     "interval's decimals, margins to 0.01 dB",
     "json", RECORD_ALWAYS, nullptr,
     [](CliOptions *o, const char *a) {
         o->json = a;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonOptionText(o.json); }},
    {"html", nullptr, required_argument, "FILE",
     "write one page for a browser to FILE: the totals, a\n"
     "table of the runs per result file and a chart of\n"
     "each run with its limit and its failing samples,\n"
     "in one file that loads nothing from elsewhere",
     "html", RECORD_GIVEN, nullptr,
     [](CliOptions *o, const char *a) {
         o->html = a;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonOptionText(o.html); }},
    {"strict", nullptr, optional_argument, nullptr,
     "exit with status 3 when a run's verdict is FAIL or a\n"
     "run lacks a limit it needs (needs --apply-spec)",
     "strict", RECORD_ALWAYS, nullptr,
     [](CliOptions *o, const char *) {
         // A flag of its own, apart from strictRegressions: --strict and --strict=regressions may
         // both be given, and then both are set. optionRow has matched the argument to this row
         // already, so it is not looked at here.
         o->strict = 1;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonBool(o.strict); }},
    {"strict", nullptr, optional_argument, "regressions",
     "exit with status 3 only on a regression, a new\n"
     "failure or a missing run against the --baseline,\n"
     "naming each",
     "strictRegressions", RECORD_GIVEN, "baseline",
     [](CliOptions *o, const char *) {
         // Needs --apply-spec and either --baseline or --history, which parseOptions checks once
         // all options are known.
         o->strictRegressions = 1;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonBool(o.strictRegressions); }},
    {"strict", nullptr, optional_argument, "worse",
     "as --strict=regressions, and also on a run that got\n"
     "worse",
     "strictWorse", RECORD_GIVEN, "baseline",
     [](CliOptions *o, const char *) {
         // Sets both flags, so a test of strictRegressions covers this form too. parseOptions
         // relies on that for its checks and uses strictWorse only to name the form that was
         // given.
         o->strictRegressions = 1;
         o->strictWorse = 1;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonBool(o.strictWorse); }},
    {"baseline", nullptr, required_argument, "PATH",
     "compare every run with the same run in PATH, the\n"
     "results of an earlier build: a result file, a\n"
     "folder of result files, or a JSON report that\n"
     "--json wrote",
     "baseline", RECORD_GIVEN, nullptr,
     [](CliOptions *o, const char *a) {
         o->baseline = a;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonOptionText(o.baseline); }},
    {"tolerance", nullptr, required_argument, "DB",
     "a worst margin that moves by DB or less is the same\n"
     "(default 1)",
     "tolerance", RECORD_GIVEN, "baseline", takeTolerance,
     [](const CliOptions &o) { return numberText(o.tolerance, -1); }},
    {"build", nullptr, required_argument, "TEXT",
     "name this build (a firmware version, a CI pipeline\n"
     "id) in the reports and the Summary's heading",
     "build", RECORD_GIVEN, nullptr,
     [](CliOptions *o, const char *a) {
         // The length is tested in parseOptions, not here.
         o->build = a;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonOptionText(o.build); }},
    {"history", nullptr, required_argument, "DIR",
     "show each run's trend over the JSON reports of\n"
     "earlier builds in DIR: its verdicts, worst margins,\n"
     "whether it is flaky and since when it FAILs",
     "history", RECORD_GIVEN, nullptr,
     [](CliOptions *o, const char *a) {
         // Also stands in for --baseline where parseOptions asks for something to compare with,
         // for --strict=regressions, --strict=worse and --tolerance.
         o->history = a;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonOptionText(o.history); }},
    {"history-depth", nullptr, required_argument, "N",
     "use the newest N reports of DIR (default 10, at\n"
     "most 100)",
     "historyDepth", RECORD_GIVEN, "history", takeHistoryDepth,
     [](const CliOptions &o) { return std::to_string(o.historyDepth); }},
    {"spec-file", nullptr, required_argument, "PATH",
     "take the limits of files without test conditions\n"
     "from the parameter file PATH, not from g168spec.ini\n"
     "in each result file's folder",
     "specFile", RECORD_GIVEN, nullptr,
     [](CliOptions *o, const char *a) {
         o->specFile = a;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonOptionText(o.specFile); }},
    {"no-workbook", nullptr, no_argument, nullptr,
     "write no workbook, only the reports (--junit, --json,\n"
     "--html) and the exit status: a read-only results\n"
     "folder needs no --output-dir",
     "noWorkbook", RECORD_GIVEN, nullptr,
     [](CliOptions *o, const char *) {
         o->noWorkbook = 1;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonBool(o.noWorkbook); }},
    {"quiet", "q", no_argument, nullptr, "print errors only", "quiet", RECORD_ALWAYS, nullptr,
     [](CliOptions *o, const char *) {
         o->quiet = 1;
         return OPTION_TAKEN;
     },
     [](const CliOptions &o) { return jsonBool(o.quiet); }},
    {"help", "h", no_argument, nullptr, "display this help and exit", nullptr, RECORD_NEVER, nullptr, showHelp,
     nullptr},
    /* -v as in the window program */
    {"version", "Vv", no_argument, nullptr, "output version information and exit (-v too)", nullptr, RECORD_NEVER,
     nullptr, showVersion, nullptr},
};
// An option's index in the table is also its index in CliOptions::given and, for one without a
// short form, part of its getopt_long code.
const size_t cliOptionCount = sizeof cliOptionTable / sizeof cliOptionTable[0];

/* The names of a row as --help shows them: "  -o, --output=FILE". */
std::string cliOptionNames(const CliOption &row)
{
    // Six spaces take the place of "  -o, ", so the long names line up whether or not there is a
    // short form. Of several letters only the first is shown: "Vv" gives -V.
    std::string names = row.shortNames ? std::string("  -") + row.shortNames[0] + ", --" : "      --";
    names += row.longName;
    if (row.argumentName)
        names += std::string("=") + row.argumentName;
    return names;
}

// Puts the rows in table order between the two fixed texts, so the order of the table is the order
// a reader sees.
std::string cliHelpText(void)
{
    std::string text = helpIntro;
    for (const CliOption &row : cliOptionTable) {
        std::string names = cliOptionNames(row);
        // Pads the names to the help's column, or puts two spaces after names too long for it. "
        // -o, --output=FILE" has 19 characters and gets 5 spaces; "      --print-all-rows" has 22
        // and gets 2, which just fits; "      --strict=regressions" has 26 and also gets 2, so its
        // help starts further right.
        text += names + std::string(names.size() + 2 <= HELP_COLUMN ? HELP_COLUMN - names.size() : 2, ' ');
        // A newline in a row's help also brings the indent of the next line, so the rows hold
        // their line breaks but no spaces for the layout.
        for (const char *c = row.help; *c; c++)
            text += *c == '\n' ? "\n" + std::string(HELP_NEXT_COLUMN, ' ') : std::string(1, *c);
        text += '\n';
    }
    return text + helpEnd;
}

/* Whether the option of row index `row`, or the one it is recorded with, was given. */
static int recorded(const CliOptions &options, size_t row)
{
    // The row must be below cliOptionCount.
    const CliOption &option = cliOptionTable[row];
    if (option.record == RECORD_ALWAYS)
        return 1;
    // Such rows have a null jsonKey and a null value function, so cliOptionsJson must not get to
    // use them.
    if (option.record == RECORD_NEVER)
        return 0;
    // recordedWith works one way: --baseline alone also records tolerance, strictRegressions and
    // strictWorse with the values they have, while --tolerance does not bring in baseline. The
    // bound on given.size() covers options whose given list parseOptions has not filled yet.
    for (size_t i = 0; i < cliOptionCount && i < options.given.size(); i++)
        if (options.given[i] &&
            (i == row || (option.recordedWith && strcmp(cliOptionTable[i].longName, option.recordedWith) == 0)))
            return 1;
    return 0;
}

// Gives the keys in table order, each with its value as JSON text. The rows' value functions read
// the options as they stand, so parseOptions has to have run for jobs to hold the number used and
// not 0.
std::vector<std::pair<std::string, std::string>> cliOptionsJson(const CliOptions &options)
{
    std::vector<std::pair<std::string, std::string>> keys;
    for (size_t i = 0; i < cliOptionCount; i++)
        if (recorded(options, i))
            keys.push_back({cliOptionTable[i].jsonKey, cliOptionTable[i].value(options)});
    return keys;
}

/* getopt_long's tables, made from the rows: a long name once, with the
   argument of its first row; a short form's letter as its code, else
   LONG_CODE and the row. */
static void getoptTables(std::string *shortOptions, std::vector<struct option> *longOptions)
{
    // With the present rows the short options come out as "aso:d:fj:qhVv". As the string does not
    // begin with a colon, getopt_long prints its own messages, which parseOptions counts on.
    for (size_t i = 0; i < cliOptionCount; i++) {
        const CliOption &row = cliOptionTable[i];
        // Only the row before is compared, which is why rows of one long name must be neighbours.
        // Skipping them leaves getopt_long one entry per name, and optionRow picks among the rows
        // afterwards.
        if (i > 0 && strcmp(cliOptionTable[i - 1].longName, row.longName) == 0)
            continue;
        // A letter's code is below 256, so the two ranges cannot meet: --output gets 'o', while
        // --junit in row 7 gets 256 + 7 = 263.
        int code = row.shortNames ? row.shortNames[0] : LONG_CODE + (int)i;
        // The null flag makes getopt_long return the code; with a pointer there it would store the
        // code and return 0.
        longOptions->push_back({row.longName, row.argument, nullptr, code});
        // Each letter is entered, so -v works as -V does although the long name returns the first
        // letter only. optionRow finds the row from either.
        for (const char *c = row.shortNames; c && *c; c++) {
            *shortOptions += *c;
            // A single colon marks a required argument. The rows with an optional one have no
            // short form, so the two colons glibc wants for that do not occur.
            if (row.argument == required_argument)
                *shortOptions += ':';
        }
    }
    // getopt_long is given no count and reads up to this entry of zeros.
    longOptions->push_back({nullptr, 0, nullptr, 0});
}

/* The row getopt_long's code and argument stand for, or -1 after a usage
   error: an argument that none of the long name's rows takes. */
static int optionRow(int code, const char *argument)
{
    size_t first = 0;
    if (code >= LONG_CODE) {
        // Undoes LONG_CODE + i of getoptTables: 263 gives row 7 again.
        first = (size_t)(code - LONG_CODE);
    } else {
        // A short form and its long name return the same letter, so both lead to the same row.
        while (first < cliOptionCount &&
               !(cliOptionTable[first].shortNames && strchr(cliOptionTable[first].shortNames, code)))
            first++;
        // The codes of getoptTables do not get here, as each letter was taken from some row's
        // shortNames. No message is printed on this path.
        if (first == cliOptionCount)
            return -1;
    }
    const CliOption &row = cliOptionTable[first];
    // Such a name stands in one row, so the argument needs no matching and is left to the row's
    // take function.
    if (row.argument != optional_argument)
        return (int)first;
    // Gathers the values passed over, for the message when none matches.
    std::string values;
    for (size_t i = first; i < cliOptionCount && strcmp(cliOptionTable[i].longName, row.longName) == 0; i++) {
        const char *value = cliOptionTable[i].argumentName;
        // Without an argument the row without a value matches, so --strict is row 10. With one,
        // the value must be equal in full: --strict=worse is row 12, while --strict=w and
        // --strict= match none.
        if (argument ? value && strcmp(value, argument) == 0 : !value)
            return (int)i;
        if (value)
            values += (values.empty() ? "'" : " or '") + std::string(value) + "'";
    }
    char message[160];
    // For --strict=x this reads: invalid argument 'x' for '--strict': only 'regressions' or
    // 'worse'.
    snprintf(message, sizeof message, "invalid argument '%.60s' for '--%s': only %s", argument ? argument : "",
             row.longName, values.c_str());
    // The status is dropped, since a row index is expected from here; parseOptions turns the -1
    // into EXIT_USAGE.
    usageError(message);
    return -1;
}

// Prints and hands back the status in one, so that callers can write "return usageError(...)".
int usageError(const char *text)
{
    // The messages carry pieces of the command line, so the whole text goes through shownText
    // before it reaches the terminal.
    fprintf(stderr, PROGRAM_NAME ": %s\nTry '" PROGRAM_NAME " --help'.\n", shownText(text, 0).c_str());
    return EXIT_USAGE;
}

/* glibc names an unknown option as it was given, bytes and all. One whose
   name holds what a terminal must not get raw (no option's name does) is
   refused here instead, in glibc's words, escaped. Returns EXIT_USAGE after
   saying so, or 0. */
static int refuseHostileOption(int argc, char **argv, const char *shortOptions)
{
    // Begins after the program's name and stops at "--", behind which all is operands.
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++) {
        const char *arg = argv[i];
        // A lone "-" is an operand or a value, not an option.
        if (arg[0] != '-' || arg[1] == '\0')
            continue;
        if (arg[1] == '-') {
            // Only the name up to the "=" is tested. The value may be a file name with any bytes
            // in it, and that is no reason to refuse the option.
            std::string name(arg, strcspn(arg, "="));
            // A name that shownText returns unchanged holds nothing to escape and is left to
            // getopt_long, known or not. The message holds the whole argument, value included,
            // which usageError escapes.
            if (shownText(name.c_str(), 0) != name)
                return usageError(("unrecognized option '" + std::string(arg) + "'").c_str());
            continue;
        }
        /* A cluster of short options: after one that takes an argument,
           the rest is that argument. */
        for (const char *c = arg + 1; *c; c++) {
            // The colons in shortOptions are marks and not letters, so strchr must not be asked
            // for one: "-:" would otherwise pass as known.
            const char *known = *c != ':' ? strchr(shortOptions, *c) : nullptr;
            if (!known) {
                std::string one(c, 1);
                // A byte from 0x80 up is refused here in any case: it may be one part of a longer
                // UTF-8 character, which glibc would print alone, as it reads options byte by
                // byte.
                if (shownText(one.c_str(), 0) == one && (unsigned char)*c < 0x80)
                    break; /* glibc's own message says it plainly */
                return usageError(("invalid option -- '" + one + "'").c_str());
            }
            // A colon behind the letter means it takes an argument: in "-ofile" the scan ends at
            // the o, and "file" is not read as options.
            if (known[1] == ':') {
                // In "-o -x" the o ends its cluster, so "-x" is the file's name. Skipping it keeps
                // its bytes from being judged as an option.
                if (c[1] == '\0')
                    i++; /* the next argument is its value */
                break;
            }
        }
    }
    return 0;
}

// Fills the options and returns -1 when the program is to go on, otherwise the status to exit with
// at once, also after --help and --version. Messages have been printed by then. The order of the
// checks decides which one a command line with several mistakes is told about.
int parseOptions(int argc, char **argv, CliOptions *options)
{
    char message[160];
    std::string shortOptions;
    std::vector<struct option> longOptions;
    getoptTables(&shortOptions, &longOptions);
    argv[0] = (char *)PROGRAM_NAME; /* glibc's messages begin with argv[0] */
    // Has to come before getopt_long, which prints its message the moment it meets an unknown
    // option. It works on the finished short options, as it must know which letters take an
    // argument.
    if (refuseHostileOption(argc, argv, shortOptions.c_str()) != 0)
        return EXIT_USAGE;
    // One entry per table row, all 0, needed before the loop sets any and before recorded reads
    // them.
    options->given.assign(cliOptionCount, 0);
    int c;
    // getopt_long keeps its place in the global optind, so a second call of this function in one
    // process would not start afresh. optarg is null for an option without an argument.
    while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
        if (c == '?' || c == ':') { /* glibc has named the problem */
            fputs("Try '" PROGRAM_NAME " --help'.\n", stderr);
            return EXIT_USAGE;
        }
        int row = optionRow(c, optarg);
        // For an argument that no row takes, optionRow has already printed the message.
        if (row < 0)
            return EXIT_USAGE;
        // Marks the row and not the long name, so --strict and --strict=worse are told apart in
        // the JSON report.
        options->given[row] = 1;
        // OPTION_TAKEN is the one result that goes on. Help, version and a refused argument leave
        // here with their own status.
        int status = cliOptionTable[row].take(options, optarg);
        if (status != OPTION_TAKEN)
            return status;
    }
    // By default glibc has moved the operands behind the options by now, so they are the rest of
    // argv from optind on, in the order given.
    for (int i = optind; i < argc; i++)
        options->operands.push_back(argv[i]);
    // No --jobs leaves 0 here, since takeJobs refuses it as a number.
    if (options->jobs == 0)
        options->jobs = processorCount();

    // getopt_long accepts an empty value, as from --output= or an unset variable in quotes. The
    // message uses glibc's wording for a missing argument, so both cases read alike.
    if (options->output && options->output[0] == '\0')
        return usageError("option '--output' requires an argument");
    if (options->outputDir && options->outputDir[0] == '\0')
        return usageError("option '--output-dir' requires an argument");
    if (options->junit && options->junit[0] == '\0')
        return usageError("option '--junit' requires an argument");
    if (options->json && options->json[0] == '\0')
        return usageError("option '--json' requires an argument");
    if (options->html && options->html[0] == '\0')
        return usageError("option '--html' requires an argument");
    if (options->operands.empty())
        return usageError("missing result file");
    if (options->output && options->outputDir)
        return usageError("--output and --output-dir cannot be used together");
    if (options->output && options->operands.size() > 1)
        return usageError("--output takes a single result file");
    // Tests plain --strict only; the forms with a value have their own checks further down, which
    // name them as they were given.
    if (options->strict && !options->applySpec)
        return usageError("--strict needs --apply-spec: without limits no run can FAIL");
    if (options->baseline && options->baseline[0] == '\0')
        return usageError("option '--baseline' requires an argument");
    // strlen counts bytes, so a name in UTF-8 with accents reaches the limit with fewer
    // characters. The message writes the limit out and has to follow BUILD_TEXT_MOST.
    if (options->build && (options->build[0] == '\0' || strlen(options->build) > BUILD_TEXT_MOST))
        return usageError("--build takes a name of 1 to 200 bytes");
    if (options->history && options->history[0] == '\0')
        return usageError("option '--history' requires an argument");
    // historyDepth itself cannot show this, as it has a default.
    if (options->historyDepthGiven && !options->history)
        return usageError("--history-depth needs --history");
    // Names the form that was given in the two messages below. --strict=worse sets
    // strictRegressions too, so strictWorse is what tells them apart; with both forms given, the
    // stricter one is named.
    const char *gate = options->strictWorse ? "--strict=worse" : "--strict=regressions";
    // A baseline and a history serve equally here: either gives earlier verdicts to compare with.
    if (options->strictRegressions && !options->baseline && !options->history)
        return usageError(
            (std::string(gate) + " needs --baseline or --history: without one no run can regress").c_str());
    if (options->strictRegressions && !options->applySpec)
        return usageError((std::string(gate) + " needs --apply-spec: without limits no run can FAIL").c_str());
    if (options->toleranceGiven && !options->baseline && !options->history)
        return usageError("--tolerance needs --baseline or --history");
    if (options->specFile && options->specFile[0] == '\0')
        return usageError("option '--spec-file' requires an argument");
    // These three say where or how a workbook is written, so they are refused and not silently
    // ignored.
    if (options->noWorkbook && (options->output || options->outputDir || options->force))
        return usageError("--no-workbook writes no workbook: --output, --output-dir and --force have none to "
                          "write");
    /* Standard output takes one report. */
    const char *reportNames[] = {"--junit", "--json", "--html"};
    // In the same order as reportNames, as one index is used for both.
    const char *reportFiles[] = {options->junit, options->json, options->html};
    // Looks at each pair once: junit with json, junit with html, json with html. If all three are
    // "-", the first pair is the one named.
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++)
            if (reportFiles[i] && reportFiles[j] && strcmp(reportFiles[i], STANDARD_OUTPUT) == 0 &&
                strcmp(reportFiles[j], STANDARD_OUTPUT) == 0) {
                snprintf(message, sizeof message, "%s and %s cannot both write to standard output", reportNames[i],
                         reportNames[j]);
                return usageError(message);
            }
    /* Made absolute now: the line that says where a report went shows it so. */
    if (options->junit)
        options->junitPath =
            strcmp(options->junit, STANDARD_OUTPUT) == 0 ? STANDARD_OUTPUT : absoluteName(options->junit);
    // The mark for standard output is kept as it is: made absolute, it would name a file called
    // "-" in the current folder. A report that was not asked for leaves its path untouched.
    if (options->json)
        options->jsonPath =
            strcmp(options->json, STANDARD_OUTPUT) == 0 ? STANDARD_OUTPUT : absoluteName(options->json);
    if (options->html)
        options->htmlPath =
            strcmp(options->html, STANDARD_OUTPUT) == 0 ? STANDARD_OUTPUT : absoluteName(options->html);
    // No exit status: the options are complete and agree with each other, and the caller can start
    // the work.
    return -1;
}
