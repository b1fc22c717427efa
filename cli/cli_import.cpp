/*
 * One import of kovan-report: a result file named on the command line,
 * checked for being readable, imported with the options' settings and
 * timed. The single file of a run is imported here in this process, each
 * file of a batch in a child (cli_batch.cpp).
 */
#include "cli/cli.h"

#include "platform/files/texts.h"

#include "import/import.h"
#include "platform/files/error.h"
#include "platform/files/files.h"
#include "platform/ui/ui.h"
#include "platform/workbook/excel.h"
#include "state/state.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

/* A result file that exists but cannot be read is named with the system's
   reason, as in "kovan-report: x.csv: Permission denied", which is also left
   in err; a missing one is the intake's to report, in its own words.
   Returns 0 or EXIT_FAILED. */
static int checkReadable(const ResultInput &input, char *err)
{
    if (FileKind(input.path.c_str(), nullptr, nullptr) <= FILE_KIND_MISSING)
        return 0;
    if (CanOpenForReading(input.path.c_str(), err) != 0) {
        fileMessage(input.name, err);
        return EXIT_FAILED;
    }
    return 0;
}

/* given made absolute into *setting, as the line that names the workbook
   shows it; nothing when not given. Returns 0, or -1 when it does not fit. */
static int absoluteSetting(const char *given, std::string *setting)
{
    if (!given)
        return 0;
    *setting = absoluteName(given);
    return IsAbsolutePath(setting->c_str()) && setting->size() < PATH_SIZE ? 0 : -1;
}

int importInput(const CliOptions &options, ResultInput *input, const char *prefix, int progress)
{
    ImportSettings settings;
    settings.apply = options.applySpec;
    settings.summary = options.summary;
    settings.printAllRows = options.printAllRows;
    settings.replace = options.force && input->firstOfName && input->savedByEarlier.empty();
    settings.savedByThisRun = input->savedByEarlier;
    settings.noWorkbook = options.noWorkbook;
    if (options.specFile)
        settings.specFile = absoluteName(options.specFile);
    settings.baseline = input->baseline;
    settings.tolerance = options.tolerance;
    settings.history = input->history;
    settings.build = options.build ? options.build : "";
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
    std::vector<char> shown(SHOWN_NAME_SIZE);
    ShownName(input->name.c_str(), shown.data(), SHOWN_NAME_SIZE);
    consoleSetup(options.quiet, prefix, progress ? shown.data() : nullptr);
    CA_InitActiveXThreadStyleForCurrentThread(nullptr, COINIT_APARTMENTTHREADED);
    /* Each file is imported as by a window that has just started: with a
       spreadsheet instance of its own, whose workbook the save closes. */
    ProgramState instance;
    return importResultFile(instance, input->path.c_str(), settings, &input->facts) == 0 ? EXIT_IMPORTED
                                                                                         : EXIT_FAILED;
}

int importTimed(const CliOptions &options, ResultInput *input, const char *prefix, int progress)
{
    input->facts.started = wallClock();
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    input->status = importInput(options, input, prefix, progress);
    clock_gettime(CLOCK_MONOTONIC, &end);
    input->facts.seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    return input->status;
}
