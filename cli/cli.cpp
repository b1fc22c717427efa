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
#include "platform/process/process.h"
#include "platform/ui/ui.h"
#include "platform/workbook/excel.h"
#include "state/state.h"
#include "status/status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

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

static int run(int argc, char **argv, int outputClosed)
{
    /* A batch's child started again (where the system cannot fork) reads
       the arguments as its parent did, then imports its one file of the
       inputs its parent collected. */
    int childJob = -1;
    long long childFacts = -1;
    std::string given;
    char err[ERROR_TEXT_SIZE];
    int child = batchChildRole(&argc, &argv, &childJob, &childFacts, &given, err);
    if (child < 0) {
        fprintf(stderr, PROGRAM_NAME ": the batch's files cannot be read from its parent: %s\n", err);
        return EXIT_FAILED;
    }
    CliOptions options;
    options.started = wallClock();
    int status = parseOptions(argc, argv, &options);
    if (status >= 0)
        return status;
    if ((status = checkStandardOutput(options, outputClosed)) != 0 || (status = checkOutputs(options)) != 0)
        return status;
    /* A child started again takes its parent's inputs: a folder read again
       may have changed since. */
    std::vector<ResultInput> inputs;
    int sawFolder = 1;
    if (child && readBatchJobs(given, &inputs) < 0) {
        fprintf(stderr, PROGRAM_NAME ": the batch's files cannot be read from its parent\n");
        return EXIT_FAILED;
    }
    int collected = child ? EXIT_IMPORTED : collectInputs(options, &inputs, &sawFolder);
    if ((status = checkReports(options, inputs)) != 0)
        return status;
    /* Read whole before any import: a baseline or history that cannot be
       used stops the run here. Without --baseline the newest report of
       the history is the baseline. */
    History history;
    if ((status = loadHistory(options, inputs, &history)) != 0)
        return status;
    if (options.history && !options.baseline)
        options.baseline = history.newest.c_str();
    Baseline baseline;
    if ((status = loadBaseline(options, &baseline)) != 0 ||
        (status = checkBaselineOutputs(options, baseline)) != 0)
        return status;
    if ((status = pairBaseline(options, &baseline, &inputs)) != 0)
        return status;
    pairHistory(options, history, &inputs);
    if (child)
        runBatchChildJob(options, &inputs, childJob, childFacts);
    reportUnpaired(options, baseline);
    int batch = inputs.size() != 1 || sawFolder;
    if (!batch) {
        importTimed(options, &inputs[0], "", 1);
        if (wantsFacts(options))
            keepFacts(&inputs[0]);
    } else {
        runBatch(options, &inputs);
    }
    /* A report that cannot be written fails the run, as a file does. The
       reports are one set: a stop request while they are written waits
       until all are, then ends the run as it would have. */
    StopHold *hold = holdStopRequests();
    int reported = writeReports(options, history, inputs, baseline);
    if (int stop = releaseStopRequests(hold))
        endOnStopRequest(stop, PROGRAM_NAME, "stopped once the reports were written");
    if (batch && !options.quiet)
        printSummary(inputs);
    if (batch && !options.quiet && options.baseline)
        printBaselineSummary(inputs, baseline);
    if (batch && !options.quiet && options.history)
        printHistorySummary(history, inputs);
    /* Under --strict a run that should have had a limit is no pass: say
       which, since they make the exit status 3. */
    if (options.strict) {
        reportFailingRuns(inputs);
        reportMissingLimits(inputs);
    }
    /* Likewise what fails the gate of --strict=regressions or
       --strict=worse. */
    if (options.strictRegressions)
        reportRegressions(inputs, baseline, optionsGate(options));
    return runExitStatus(options, inputs, baseline, std::max(collected, reported));
}

int main(int argc, char **argv)
{
    int outputClosed = processStartup();
    try {
        return run(argc, argv, outputClosed);
    } catch (const std::bad_alloc &) {
        /* What was saved is complete on disk; what was being saved has no
           name yet and goes with the process. */
        fprintf(stderr, PROGRAM_NAME ": out of memory\n");
        return EXIT_FAILED;
    }
}
