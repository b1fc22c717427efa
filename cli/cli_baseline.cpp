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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#define MOST_REPORT_BYTES (1L << 30) /* a report larger than this is no report of ours */

/* "kovan-report: --baseline PATH: REASON" on standard error. Returns
   EXIT_USAGE. */
static int refuseBaseline(const CliOptions &options, const std::string &reason)
{
    std::vector<char> shown(SHOWN_NAME_SIZE);
    fprintf(stderr, PROGRAM_NAME ": --baseline %s: %s\n",
            ShownName(options.baseline, shown.data(), SHOWN_NAME_SIZE), reason.c_str());
    return EXIT_USAGE;
}

/* The last part of a path. */
static std::string baseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

/* Reads a JSON report whole. Returns 0 or EXIT_USAGE. */
static int loadReport(const CliOptions &options, Baseline *baseline)
{
    std::ifstream in(options.baseline, std::ios::binary);
    std::ostringstream text;
    long long size = 0;
    if (FileKind(options.baseline, &size) == FILE_KIND_REGULAR && size > MOST_REPORT_BYTES)
        return refuseBaseline(options, "too large for a JSON report");
    if (!in || !(text << in.rdbuf()))
        return refuseBaseline(options, strerror(errno ? errno : EIO));
    std::string reason;
    if (readBaselineReport(text.str(), options.baseline, baseline, &reason) < 0)
        return refuseBaseline(options, reason);
    return 0;
}

/* The settings the baseline's result files are judged with: the run's. */
static ImportSettings judgingSettings(const CliOptions &options)
{
    ImportSettings settings;
    settings.apply = options.applySpec;
    return settings;
}

int loadBaseline(const CliOptions &options, Baseline *baseline)
{
    if (!options.baseline)
        return 0;
    int kind = FileKind(options.baseline, nullptr);
    if (kind <= FILE_KIND_MISSING)
        return refuseBaseline(options, strerror(kind < 0 ? errno : ENOENT));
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
        baseline->files.push_back(std::move(judged));
    }
    return 0;
}

void pairBaseline(const CliOptions &options, const Baseline &baseline, std::vector<ResultInput> *inputs)
{
    if (!options.baseline)
        return;
    int direct = inputs->size() == 1 && baseline.files.size() == 1;
    for (ResultInput &input : *inputs) {
        input.baseline = &baseline.none;
        for (const BaselineFile &file : baseline.files)
            if (direct || file.fileName == baseName(input.path)) {
                input.baseline = &file;
                break;
            }
    }
}

int reportRegressions(const std::vector<ResultInput> &inputs)
{
    int count = 0;
    std::vector<char> shown(SHOWN_NAME_SIZE);
    for (const ResultInput &input : inputs) {
        for (const RunFacts &run : input.facts.runs) {
            if (run.baseline.change != CHANGE_REGRESSION)
                continue;
            count++;
            std::string was =
                std::string(verdictName(run.baseline.verdict)) +
                (run.baseline.hasMargin ? " at " + numberText(run.baseline.worstMargin, LEVEL_DECIMALS) + " dB"
                                        : "");
            std::string now =
                std::string(verdictName(run.verdict)) +
                (run.hasMargin ? " at " + numberText(roundLevel(run.worstMargin), LEVEL_DECIMALS) + " dB" : "");
            std::string line = "regression: " + identityName(run) + ": " + was + " in the baseline, now " + now;
            fileMessage(input.name, ShownName(line.c_str(), shown.data(), SHOWN_NAME_SIZE));
        }
        for (const RunFacts &run : input.facts.missing) {
            count++;
            std::string line =
                "missing: " + identityName(run) + ": " + verdictName(run.baseline.verdict) + " in the baseline";
            fileMessage(input.name, ShownName(line.c_str(), shown.data(), SHOWN_NAME_SIZE));
        }
    }
    return count;
}

void printBaselineSummary(const std::vector<ResultInput> &inputs)
{
    std::vector<RunFacts> runs;
    int missing = 0;
    for (const ResultInput &input : inputs) {
        runs.insert(runs.end(), input.facts.runs.begin(), input.facts.runs.end());
        missing += (int)input.facts.missing.size();
    }
    char line[128];
    baselineTotals(runs, missing, line, (int)sizeof line);
    fprintf(stderr, "%s\n", line);
}
