/*
 * kovan-report's options, parsed with getopt_long in the GNU manner: short
 * and long forms, "--output=FILE", options after the operands, "--" to end
 * them. glibc's own messages name the problem; every message names the
 * program "kovan-report", whatever it was started as. The --help text is
 * also the source of the manual page (help2man), so it keeps the GNU layout:
 * usage, description, options, exit status, examples.
 */
#include "app/cli.h"

#include <getopt.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#ifndef KOVAN_VERSION
#error "KOVAN_VERSION must come from the build (the version of CMake's project())"
#endif

// Turns the argument vector into a filled CliOptions, or answers or refuses the command line on
// the spot. parseOptions walks the arguments through the two option tables, stores what it finds,
// then fills in the default job count and checks the combinations that no single option can
// reveal. Its result tells the caller whether to go on: -1 means the options are ready, anything
// else is the exit status to end with. Nothing here looks at the file system; checkOutputs and
// collectInputs do that afterwards and rely on the checks made here. An option is spelled out in
// this text as well as in the tables, so a change to one needs the others.
static const char helpText[] = "Usage: kovan-report [OPTION]... FILE|DIR...\n"
                               "Convert Kovan G.168 echo-canceller result files into .xlsx workbooks, one\n"
                               "worksheet per test run with its parameters, its data and a chart.\n"
                               "\n"
                               "Each result FILE (*.csv or *.log) becomes a workbook beside it, named after\n"
                               "it: NAME.xlsx, or NAME (2).xlsx and so on when that exists; an existing file\n"
                               "is never replaced. A DIR stands for the *.csv and *.log files directly in it\n"
                               "(the extension in either letter case), in name order. Several files are\n"
                               "imported side by side, and one failing does not stop the others.\n"
                               "\n"
                               "Status lines and errors go to standard error; standard output stays empty.\n"
                               "With several files each line starts with the file's name, and a summary\n"
                               "line ends the run. On a terminal, an import that runs alone shows its\n"
                               "progress.\n"
                               "\n"
                               "Options:\n"
                               "  -a, --apply-spec      add the G.168 (2007) limit and a PASS, FAIL or NoRq\n"
                               "                          verdict per sample\n"
                               "  -s, --summary         put a Summary sheet first: one row per run with its\n"
                               "                          verdict, FAIL count and worst margin\n"
                               "  -o, --output=FILE     write the workbook to FILE, replacing it if it exists;\n"
                               "                          only with a single result FILE\n"
                               "  -d, --output-dir=DIR  put the workbooks into DIR, under the same naming\n"
                               "  -j, --jobs=N          run up to N imports at once (default: the number of\n"
                               "                          processors)\n"
                               "  -q, --quiet           print errors only\n"
                               "  -h, --help            display this help and exit\n"
                               "  -V, --version         output version information and exit\n"
                               "\n"
                               "Exit status:\n"
                               "  0  every file imported\n"
                               "  1  a file was rejected or its import failed\n"
                               "  2  usage error, or an unusable --output or --output-dir\n"
                               "\n"
                               "Examples:\n"
                               "  Import suite.csv with limits and verdicts into suite.xlsx beside it:\n"
                               "    $ kovan-report -a suite.csv\n"
                               "  Import every result file in results/ into a workbook in reports/:\n"
                               "    $ kovan-report -a -d reports results/\n"
                               "  Import suite.log into week12.xlsx, replacing that file:\n"
                               "    $ kovan-report -o week12.xlsx suite.log\n";

/* An option is added to both tables; one without a short form takes a code
   above 255 as its val. */
static const struct option longOptions[] = {
    {"apply-spec", no_argument, nullptr, 'a'},
    {"summary", no_argument, nullptr, 's'},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, 'd'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// A colon marks a letter that takes an argument, matching required_argument in the long table. The
// letters equal the long options' val, so one case in the switch serves both forms.
static const char shortOptions[] = "aso:d:j:qhV";

// Returning the status lets a caller refuse and leave in one statement; checkOutputFile uses it
// the same way.
int usageError(const char *text)
{
    fprintf(stderr, PROGRAM_NAME ": %s\nTry '" PROGRAM_NAME " --help'.\n", text);
    return EXIT_USAGE;
}

/* N of --jobs: a whole number from 1 up. Returns it, or 0 when it is none. */
static int jobCount(const char *text)
{
    // strtol leaves end at the first character it did not use, so "4x" stops at the x and is
    // refused, while "8" reaches the terminator and gives 8.
    char *end;
    long n = strtol(text, &end, 10);
    // The empty string needs its own test, because there end also points at a terminator. "0" and
    // "-2" fail the lower bound; the upper bound keeps the cast to int from changing the value.
    return *text != '\0' && *end == '\0' && n >= 1 && n <= INT_MAX ? (int)n : 0;
}

/* The processors this process may run on, as nproc counts them: a CI job
   confined to two of a machine's processors gets two. */
static int processorCount(void)
{
    // The call fails when the kernel's processor mask does not fit into cpu_set_t, which happens
    // on very large machines; the online count below then stands in.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 1)
        return CPU_COUNT(&allowed);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which becomes 1. The result must be at least 1, since runBatch
    // starts nothing with a job limit of 0.
    return n >= 1 && n <= INT_MAX ? (int)n : 1;
}

// Returns -1 to go on, or the exit status when the command line is already answered or refused. A
// repeated option overwrites the earlier value, so the last one counts.
int parseOptions(int argc, char **argv, CliOptions *options)
{
    char message[128];
    argv[0] = (char *)PROGRAM_NAME; /* glibc's messages begin with argv[0] */
    int c;
    // getopt_long moves operands behind the options as it goes, which is why they can be collected
    // from optind once it returns -1.
    while ((c = getopt_long(argc, argv, shortOptions, longOptions, nullptr)) != -1) {
        switch (c) {
        case 'a':
            options->applySpec = 1;
            break;
        case 's':
            options->summary = 1;
            break;
        case 'o':
            // The pointer leads into argv and is not copied, so argv must outlive the options.
            options->output = optarg;
            break;
        case 'd':
            options->outputDir = optarg;
            break;
        case 'j':
            // 0 serves as the error sign here and as "not given" after the loop; returning at once
            // keeps the two apart.
            if ((options->jobs = jobCount(optarg)) == 0) {
                // snprintf cuts an overlong argument to fit message.
                snprintf(message, sizeof message, "invalid number of jobs: '%s'", optarg);
                return usageError(message);
            }
            break;
        case 'q':
            options->quiet = 1;
            break;
        // Takes effect as soon as it is reached: a bad option before it is refused first, and
        // whatever follows it is not examined.
        case 'h':
            fputs(helpText, stdout);
            // Flushing here brings out a failed write, such as to a full disk, while it can still
            // change the exit status.
            return fflush(stdout) == 0 ? EXIT_IMPORTED : EXIT_FAILED;
        case 'V':
            fputs(PROGRAM_NAME " " KOVAN_VERSION "\n", stdout);
            return fflush(stdout) == 0 ? EXIT_IMPORTED : EXIT_FAILED;
        default: /* glibc has named the problem */
            fputs("Try '" PROGRAM_NAME " --help'.\n", stderr);
            return EXIT_USAGE;
        }
    }
    for (int i = optind; i < argc; i++)
        options->operands.push_back(argv[i]);
    // Still 0 means that --jobs was not given.
    if (options->jobs == 0)
        options->jobs = processorCount();

    // "--output=" passes getopt_long with an empty argument. It must stop here, because
    // checkOutputFile reads the last character of the name.
    if (options->output && options->output[0] == '\0')
        return usageError("option '--output' requires an argument");
    if (options->outputDir && options->outputDir[0] == '\0')
        return usageError("option '--output-dir' requires an argument");
    // checkOutputs takes operands[0] when --output is set, so an empty list must not get past this
    // point.
    if (options->operands.empty())
        return usageError("missing result file");
    if (options->output && options->outputDir)
        return usageError("--output and --output-dir cannot be used together");
    // This counts operands, so a lone folder passes here and is refused later by checkOutputFile.
    if (options->output && options->operands.size() > 1)
        return usageError("--output takes a single result file");
    return -1;
}
