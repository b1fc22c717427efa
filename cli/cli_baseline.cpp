/*
 * kovan-report's --baseline: reading the earlier build's results before any
 * import, pairing them with the result files of this run, and the batch's
 * line of changes. A result file or a folder of them is judged by the
 * import's own steps without a workbook (judgeBaselineFile); a JSON report
 * that --json wrote is read back by readBaselineReport
 * (cli_baseline_report.cpp). A baseline that cannot be used ends the run
 * with a usage error before anything is imported: a comparison with less
 * than was asked for would pass a CI job that should fail.
 */
#include "cli/cli.h"

#include "g168/g168.h"
#include "import/baseline.h"
#include "import/import.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

/* "kovan-report: --baseline PATH: REASON" on standard error, the reason
   escaped as the path is: it may quote what the baseline holds. Returns
   EXIT_USAGE. */
static int refuseBaseline(const CliOptions &options, const std::string &reason)
{
    std::vector<char> shown(SHOWN_NAME_SIZE);
    fprintf(stderr, PROGRAM_NAME ": --baseline %s: %s\n",
            ShownName(options.baseline, shown.data(), SHOWN_NAME_SIZE), shownText(reason.c_str(), 0).c_str());
    return EXIT_USAGE;
}

/* Whether the file's first byte that is not a blank opens a JSON object. */
static int looksLikeJson(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    int c;
    while ((c = fgetc(f)) == ' ' || c == '\t' || c == '\n' || c == '\r')
        ;
    fclose(f);
    return c == '{';
}

/* Reads a JSON report into *baseline. Returns 0 or EXIT_USAGE. */
static int loadReport(const CliOptions &options, Baseline *baseline)
{
    JsonReport report;
    char reason[ERROR_TEXT_SIZE];
    if (readJsonReportFile(options.baseline, &report, reason) < 0)
        return refuseBaseline(options, reason);
    baseline->fromReport = 1;
    baseline->files = std::move(report.files);
    return 0;
}

/* The settings the baseline's result files are judged with: the run's. */
static ImportSettings judgingSettings(const CliOptions &options)
{
    ImportSettings settings;
    settings.apply = options.applySpec;
    if (options.specFile)
        settings.specFile = absoluteName(options.specFile);
    return settings;
}

int loadBaseline(const CliOptions &options, Baseline *baseline)
{
    if (!options.baseline)
        return 0;
    char err[ERROR_TEXT_SIZE];
    int kind = FileKind(options.baseline, nullptr, err);
    if (kind <= FILE_KIND_MISSING)
        return refuseBaseline(options, kind < 0 ? err : strerror(ENOENT));
    /* A FIFO or a device would be read until it ends, if ever. */
    if (kind != FILE_KIND_DIRECTORY && kind != FILE_KIND_REGULAR)
        return refuseBaseline(options, "not a regular file or a folder");
    std::vector<ResultInput> files;
    if (kind == FILE_KIND_DIRECTORY) {
        CliOptions listing;
        listing.operands.push_back(options.baseline);
        int sawFolder;
        /* The listing names what is wrong with the folder itself. */
        if (collectInputs(listing, &files, &sawFolder) != EXIT_IMPORTED)
            return refuseBaseline(options, "no result files to compare with");
    } else if (looksLikeJson(options.baseline)) {
        return loadReport(options, baseline);
    } else {
        ResultInput file;
        file.name = options.baseline;
        file.path = absoluteName(options.baseline);
        file.relativePath = baseName(file.path);
        files.push_back(file);
    }
    ImportSettings settings = judgingSettings(options);
    baseline->files.reserve(files.size());
    for (const ResultInput &file : files) {
        BaselineFile judged;
        char err[ERROR_TEXT_SIZE];
        if (judgeBaselineFile(file.path.c_str(), settings, &judged, err) < 0)
            return refuseBaseline(options, err);
        judged.name = file.name;
        judged.relativePath = file.relativePath;
        baseline->files.push_back(std::move(judged));
    }
    return 0;
}

/* The facts of a baseline file that no result file pairs with: every run
   of it missing. */
static ImportFacts unpairedFacts(const BaselineFile &file)
{
    ImportFacts facts;
    facts.file = file.name;
    facts.relativePath = file.relativePath;
    facts.imported = 1;
    facts.compared = 1;
    facts.unpaired = 1;
    facts.started = wallClock();
    facts.baseline = file.name;
    facts.missing = missingBaselineRuns(BaselineMatch{}, file);
    return facts;
}

int pairFiles(const std::vector<BaselineFile> &files, const std::vector<ResultInput> &inputs,
              std::vector<const BaselineFile *> *partners, char *err)
{
    partners->assign(inputs.size(), nullptr);
    std::vector<size_t> pairedWith(files.size(), inputs.size());
    int direct = inputs.size() == 1 && files.size() == 1;
    for (size_t k = 0; k < inputs.size(); k++) {
        const ResultInput &input = inputs[k];
        for (size_t i = 0; i < files.size(); i++) {
            const BaselineFile &file = files[i];
            if (!direct && file.relativePath != input.relativePath)
                continue;
            /* Never the first of two: each would compare other runs. */
            if ((*partners)[k])
                return setError(err, "its files %s and %s would both pair with %s", (*partners)[k]->name.c_str(),
                                file.name.c_str(), input.name.c_str());
            if (pairedWith[i] < inputs.size())
                return setError(err, "its file %s would pair with two result files, %s and %s", file.name.c_str(),
                                inputs[pairedWith[i]].name.c_str(), input.name.c_str());
            (*partners)[k] = &file;
            pairedWith[i] = k;
        }
    }
    return 0;
}

int pairBaseline(const CliOptions &options, Baseline *baseline, std::vector<ResultInput> *inputs)
{
    if (!options.baseline)
        return 0;
    std::vector<const BaselineFile *> partners;
    char reason[ERROR_TEXT_SIZE];
    if (pairFiles(baseline->files, *inputs, &partners, reason) < 0)
        return refuseBaseline(options, reason);
    for (size_t k = 0; k < inputs->size(); k++)
        (*inputs)[k].baseline = partners[k] ? partners[k] : &baseline->none;
    for (const BaselineFile &file : baseline->files)
        if (std::find(partners.begin(), partners.end(), &file) == partners.end())
            baseline->unpaired.push_back(unpairedFacts(file));
    return 0;
}

void reportUnpaired(const CliOptions &options, const Baseline &baseline)
{
    if (options.quiet)
        return;
    for (const ImportFacts &facts : baseline.unpaired) {
        size_t runs = facts.missing.size();
        std::string line = "no result file pairs with this baseline file: its " + std::to_string(runs) +
                           (runs == 1 ? " run is" : " runs are") + " missing";
        fileMessage(facts.file, line.c_str());
    }
}

/* A verdict and, when there is one, the worst margin: "PASS at -5.00 dB". */
static std::string outcomeText(int verdict, int hasMargin, double worstMargin)
{
    return std::string(verdictName(verdict)) +
           (hasMargin ? " at " + numberText(roundLevel(worstMargin), LEVEL_DECIMALS) + " dB" : "");
}

/* The line that names a run failing the gate, without the file's name. */
static std::string gateLine(const RunFacts &run)
{
    const RunBaseline &b = run.baseline;
    std::string was = outcomeText(b.verdict, b.hasMargin, b.worstMargin);
    std::string now = outcomeText(run.verdict, run.hasMargin, run.worstMargin);
    if (b.change == CHANGE_MISSING)
        return "missing: " + identityName(run) + ": " + was + " in the baseline";
    if (isNewFailure(run))
        return "new failure: " + identityName(run) + ": " + now + ", not in the baseline";
    return std::string(changeName(b.change)) + ": " + identityName(run) + ": " + was + " in the baseline, now " +
           now;
}

/* Names on standard error each run of facts that fails gate. */
static int reportGateRuns(const ImportFacts &facts, const std::string &name, int gate)
{
    int count = 0;
    std::vector<char> shown(SHOWN_NAME_SIZE);
    for (const std::vector<RunFacts> *runs : {&facts.runs, &facts.missing})
        for (const RunFacts &run : *runs)
            if (failsGate(run, gate)) {
                count++;
                fileMessage(name, ShownName(gateLine(run).c_str(), shown.data(), SHOWN_NAME_SIZE));
            }
    return count;
}

int reportRegressions(const std::vector<ResultInput> &inputs, const Baseline &baseline, int gate)
{
    int count = 0;
    for (const ResultInput &input : inputs)
        count += reportGateRuns(input.facts, input.name, gate);
    for (const ImportFacts &facts : baseline.unpaired)
        count += reportGateRuns(facts, "--baseline " + facts.file, gate);
    return count;
}

void printBaselineSummary(const std::vector<ResultInput> &inputs, const Baseline &baseline)
{
    std::vector<RunFacts> runs;
    int missing = 0;
    for (const ResultInput &input : inputs) {
        runs.insert(runs.end(), input.facts.runs.begin(), input.facts.runs.end());
        missing += (int)input.facts.missing.size();
    }
    for (const ImportFacts &facts : baseline.unpaired)
        missing += (int)facts.missing.size();
    char line[128];
    baselineTotals(runs, missing, line, (int)sizeof line);
    fprintf(stderr, "%s\n", line);
}
