/*
 * kovan-report's --baseline: reading the earlier build's results before any
 * import, pairing them with the result files of this run, and the batch's
 * line of changes. A result file or a folder of them is judged by the
 * import's own steps without a workbook (judgeBaselineFile); a JSON report
 * that --json wrote is read back with nlohmann-json (Debian's
 * nlohmann-json3-dev, header only), whose UTF-8 checks a hand-written
 * reader would have to repeat. A baseline that cannot be used ends the run
 * with a usage error before anything is imported: a comparison with less
 * than was asked for would pass a CI job that should fail.
 */
#include "cli/cli.h"

#include "g168/g168.h"
#include "import/baseline.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#define MOST_REPORT_BYTES (1L << 30) /* a report larger than this is no report of ours */

/* "kovan-report: --baseline PATH: REASON" on standard error. Returns
   EXIT_USAGE. */
static int refuseBaseline(const CliOptions &options, const std::string &reason)
{
    fprintf(stderr, PROGRAM_NAME ": --baseline %s: %s\n", shownName(options.baseline).c_str(), reason.c_str());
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

/* A JSON member that is a string, or "" when it is missing or null. */
static std::string textMember(const nlohmann::json &object, const char *name)
{
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

static void copyField(char *field, const std::string &text)
{
    CopyCharacters(field, FIELD_SIZE, text.data(), (int)text.size());
}

/* The VERDICT_* of a verdict's name; -1 for none. */
static int verdictOf(const std::string &name)
{
    for (int verdict = VERDICT_NO_LIMIT; verdict <= VERDICT_FAIL; verdict++)
        if (name == verdictName(verdict))
            return verdict;
    return -1;
}

/* One run of a report's file into *run and its identity's key into *key.
   Returns 0, or -1 with why in *reason. */
static int reportRun(const nlohmann::json &entry, RunFacts *run, std::string *key, std::string *reason)
{
    *run = RunFacts{};
    auto identity = entry.find("identity");
    if (!entry.is_object() || identity == entry.end() || !identity->is_object()) {
        *reason = "a run without its identity";
        return -1;
    }
    int verdict = verdictOf(textMember(entry, "verdict"));
    auto index = identity->find("testIndex");
    auto occurrence = identity->find("occurrence");
    if (verdict < 0 || index == identity->end() || occurrence == identity->end() ||
        !occurrence->is_number_integer() || occurrence->get<long long>() < 1 ||
        occurrence->get<long long>() > 1000000000 || !(index->is_null() || index->is_number_integer())) {
        *reason = "a run without a verdict, test or occurrence";
        return -1;
    }
    run->testIndex = index->is_null() ? -1 : (int)index->get<long long>();
    if (run->testIndex < -1 || run->testIndex >= TEST_COUNT) {
        *reason = "a run with a test index outside 0 to 26";
        return -1;
    }
    run->verdict = verdict;
    run->occurrence = (int)occurrence->get<long long>();
    auto margin = entry.find("worstMargin");
    run->hasMargin = margin != entry.end() && margin->is_number();
    run->worstMargin = run->hasMargin ? margin->get<double>() : 0.0;
    std::string testName = textMember(*identity, "testName");
    copyField(run->record.testName, testName);
    std::vector<std::string> parts;
    for (const char *name : identityPartNames)
        parts.push_back(textMember(*identity, name));
    ResultRecord &r = run->record;
    char *fields[IDENTITY_PARTS] = {r.lRin,        r.lSgen,        r.freq,       r.hybridModel, r.hybridLevel,
                                    r.hybridDelay, r.jitterBuffer, r.packetSize, r.channels,    r.destination};
    for (int i = 0; i < IDENTITY_PARTS; i++)
        copyField(fields[i], parts[(size_t)i]);
    copyField(r.date, textMember(entry, "date"));
    copyField(r.time, textMember(entry, "time"));
    *key = identityKeyOf(run->testIndex, testName, parts, run->occurrence);
    return 0;
}

/* The baseline from the text of a JSON report. Returns 0 or EXIT_USAGE. */
static int readReport(const CliOptions &options, const std::string &text, Baseline *baseline)
{
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return refuseBaseline(options, "not a JSON report of " PROGRAM_NAME);
    auto version = document.find("formatVersion");
    if (version == document.end() || !version->is_number_integer() ||
        version->get<long long>() != JSON_FORMAT_VERSION) {
        std::string found = version == document.end() ? "none" : version->dump();
        return refuseBaseline(options, "a JSON report of format version " + found + ", not " +
                                           std::to_string(JSON_FORMAT_VERSION));
    }
    auto files = document.find("files");
    if (files == document.end() || !files->is_array())
        return refuseBaseline(options, "a JSON report without files");
    baseline->fromReport = 1;
    for (const nlohmann::json &entry : *files) {
        auto runs = entry.find("runs");
        if (!entry.is_object() || runs == entry.end() || !runs->is_array())
            return refuseBaseline(options, "a file without runs");
        BaselineFile file;
        std::string name = textMember(entry, "file");
        file.name = name + " in " + options.baseline;
        file.fileName = baseName(name);
        for (const nlohmann::json &item : *runs) {
            RunFacts run;
            std::string key, reason;
            if (reportRun(item, &run, &key, &reason) < 0)
                return refuseBaseline(options, name + ": " + reason);
            if (!file.byIdentity.emplace(key, file.runs.size()).second)
                return refuseBaseline(options, name + ": two runs of the same identity and occurrence");
            file.runs.push_back(run);
        }
        baseline->files.push_back(std::move(file));
    }
    return 0;
}

/* Reads a JSON report whole. Returns 0 or EXIT_USAGE. */
static int loadReport(const CliOptions &options, Baseline *baseline)
{
    std::ifstream in(options.baseline, std::ios::binary);
    std::ostringstream text;
    struct stat st;
    if (stat(options.baseline, &st) == 0 && st.st_size > MOST_REPORT_BYTES)
        return refuseBaseline(options, "too large for a JSON report");
    if (!in || !(text << in.rdbuf()))
        return refuseBaseline(options, strerror(errno ? errno : EIO));
    return readReport(options, text.str(), baseline);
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
    struct stat st;
    if (stat(options.baseline, &st) != 0)
        return refuseBaseline(options, strerror(errno));
    std::vector<ResultInput> files;
    if (S_ISDIR(st.st_mode)) {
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
