/*
 * kovan-report: the command-line front end. It runs the same intake and
 * import as the panel on the display-free user interface, whose status box
 * prints on standard error; standard output is left for machine-readable
 * output (--json -). The files are named on the command line, so the intake
 * starts after the dialog, at acceptResultFile. A single result file is
 * imported in this process, as before; several, or a folder, make a batch.
 * The reports of verdicts are written once every import has ended.
 *
 * A report that cannot be written must never stop an import or a save:
 * SIGPIPE is ignored, write errors on the status stream are ignored, and
 * closed standard streams are reopened on /dev/null, so that no file the
 * import opens can take their numbers and receive the status lines. A
 * report asked for on a closed standard output is refused before any
 * import instead. Limits are honest ends too: a write beyond the file-size
 * limit fails with its reason (SIGXFSZ ignored), and memory running out
 * ends the run with a message, not an abort.
 */
#include "cli/cli.h"

#include "import/import.h"
#include "intake/intake.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/ui/ui.h"
#include "platform/workbook/excel.h"
#include "state/state.h"
#include "status/status.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

/* Puts /dev/null on standard input, output and error where they are
   closed. open takes the lowest free number, which is the closed one.
   Returns whether standard output was closed. */
static int keepStandardStreamsOpen(void)
{
    int outputClosed = 0;
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            outputClosed |= fd == STDOUT_FILENO;
            open("/dev/null", O_RDWR);
        }
    return outputClosed;
}

/* Refuses a report to standard output when that was closed: it would be
   lost in /dev/null. Returns 0 or EXIT_USAGE. */
static int checkStandardOutput(const CliOptions &options, int outputClosed)
{
    const char *reports[] = {options.junit ? "--junit" : nullptr, options.json ? "--json" : nullptr,
                             options.html ? "--html" : nullptr};
    const char *files[] = {options.junit, options.json, options.html};
    for (int i = 0; i < 3; i++)
        if (outputClosed && reports[i] && strcmp(files[i], STANDARD_OUTPUT) == 0) {
            fprintf(stderr, PROGRAM_NAME ": %s -: standard output is closed\n", reports[i]);
            return EXIT_USAGE;
        }
    return 0;
}

/* A result file that exists but cannot be read is named with the system's
   reason, as in "kovan-report: x.csv: Permission denied", which is also left
   in err; a missing one is the intake's to report, in its own words.
   O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
   Returns 0 or EXIT_FAILED. */
static int checkReadable(const ResultInput &input, char *err)
{
    struct stat st;
    if (stat(input.path.c_str(), &st) != 0)
        return 0;
    int fd = open(input.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError(err, "%s", strerror(errno));
        fileMessage(input.name, err);
        return EXIT_FAILED;
    }
    close(fd);
    return 0;
}

/* given made absolute into *setting, as the line that names the workbook
   shows it; nothing when not given. Returns 0, or -1 when it does not fit. */
static int absoluteSetting(const char *given, std::string *setting)
{
    char absolute[PATH_SIZE];
    if (!given)
        return 0;
    if (AbsolutePath(given, absolute, PATH_SIZE) < 0)
        return -1;
    *setting = absolute;
    return 0;
}

int importInput(const CliOptions &options, ResultInput *input, const char *prefix, int progress)
{
    ImportSettings settings;
    settings.apply = options.applySpec;
    settings.summary = options.summary;
    settings.printAllRows = options.printAllRows;
    settings.replace = options.force && input->firstOfName;
    settings.baseline = input->baseline;
    settings.tolerance = options.tolerance;
    settings.keepSeries = options.html != nullptr; /* the HTML report draws the runs */
    /* The facts of a file refused before its import: no runs, no workbook,
       only why. */
    ImportState refused;
    refused.settings = settings;
    if (input->path.size() >= PATH_SIZE || absoluteSetting(options.output, &settings.outputPath) < 0 ||
        absoluteSetting(options.outputDir, &settings.outputDirectory) < 0) {
        setError(refused.error, "%s", strerror(ENAMETOOLONG));
        fileMessage(input->name, refused.error);
        keepImportFacts(&refused, &input->facts, 0);
        return EXIT_USAGE;
    }
    if (checkReadable(*input, refused.error) != 0) {
        keepImportFacts(&refused, &input->facts, 0);
        return EXIT_FAILED;
    }
    InitUserInterface(0, nullptr);
    std::string shown = shownName(input->name);
    consoleSetup(options.quiet, prefix, progress ? shown.c_str() : nullptr);
    CA_InitActiveXThreadStyleForCurrentThread(nullptr, COINIT_APARTMENTTHREADED);
    return importResultFile(input->path.c_str(), settings, &input->facts) == 0 ? EXIT_IMPORTED : EXIT_FAILED;
}

static int run(int argc, char **argv, int outputClosed)
{
    CliOptions options;
    int status = parseOptions(argc, argv, &options);
    if (status >= 0)
        return status;
    if ((status = checkStandardOutput(options, outputClosed)) != 0 || (status = checkOutputs(options)) != 0)
        return status;
    std::vector<ResultInput> inputs;
    int sawFolder;
    int collected = collectInputs(options, &inputs, &sawFolder);
    if ((status = checkReports(options, inputs)) != 0)
        return status;
    /* Read whole before any import: a baseline that cannot be used stops
       the run here. */
    Baseline baseline;
    if ((status = loadBaseline(options, &baseline)) != 0)
        return status;
    pairBaseline(options, baseline, &inputs);
    int batch = inputs.size() != 1 || sawFolder;
    if (!batch) {
        importTimed(options, &inputs[0], "", 1);
        if (wantsFacts(options))
            keepFacts(&inputs[0]);
    } else {
        runBatch(options, &inputs);
    }
    /* A report that cannot be written fails the run, as a file does. */
    int reported = writeReports(options, inputs);
    if (batch && !options.quiet)
        printSummary(inputs);
    if (batch && !options.quiet && options.baseline)
        printBaselineSummary(inputs);
    /* Under --strict a run that should have had a limit is no pass: say
       which, since they make the exit status 3. */
    if (options.strict) {
        reportFailingRuns(inputs);
        reportMissingLimits(inputs);
    }
    /* Likewise what got worse, which makes it 3 under --strict=regressions. */
    if (options.strictRegressions)
        reportRegressions(inputs);
    return runExitStatus(options, inputs, std::max(collected, reported));
}

int main(int argc, char **argv)
{
    int outputClosed = keepStandardStreamsOpen();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    try {
        return run(argc, argv, outputClosed);
    } catch (const std::bad_alloc &) {
        /* What was saved is complete on disk; what was being saved has no
           name yet and goes with the process. */
        fprintf(stderr, PROGRAM_NAME ": out of memory\n");
        return EXIT_FAILED;
    }
}
