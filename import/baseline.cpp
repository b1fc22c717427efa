/*
 * The comparison with a baseline: run identities, the judging of a baseline
 * result file, and the matching of an import's runs with the baseline's.
 *
 * A baseline result file is judged by the steps the import driver judges
 * with (the record parse, test identification, the limit lookup in the
 * file's own folder, the per-sample verdicts and counts of g168/), only
 * without the workbook: what a run came to is exactly what its import
 * would show, and nothing is written. Matching is by a hash of each run's
 * identity key, so a 1000-run baseline costs one pass over each file.
 */
#include "import/baseline.h"

#include "g168/g168.h"
#include "import/import.h"
#include "intake/intake.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#define MARGIN_EPSILON 1e-9 /* dB: margins are compared to 0.01 dB, this keeps 1.00 from being "more" */

namespace {
/* A condition of the identity: its field and how identityName shows it. */
typedef struct IdentityField {
    char (ResultRecord::*field)[FIELD_SIZE];
    const char *label; /* before the value; null: joined to the hybrid group */
} IdentityField;
} // namespace

static const IdentityField conditionFields[] = {
    {&ResultRecord::lRin, "L Rin"},          {&ResultRecord::lSgen, "L Sgen"},
    {&ResultRecord::freq, "Freq"},           {&ResultRecord::hybridModel, "Hybrid"},
    {&ResultRecord::hybridLevel, nullptr},   {&ResultRecord::hybridDelay, nullptr},
    {&ResultRecord::jitterBuffer, "Jitter"}, {&ResultRecord::packetSize, "Packet"},
};

std::string identityText(const char *field)
{
    std::string text;
    for (char c : utf8Text(field))
        if ((unsigned char)c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            text += c;
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

static int identified(const RunFacts &run)
{
    return run.testIndex >= 0 && run.testIndex < TEST_COUNT;
}

const char *const identityPartNames[IDENTITY_PARTS] = {
    "lRin",        "lSgen",        "freq",       "hybridModel", "hybridLevel",
    "hybridDelay", "jitterBuffer", "packetSize", "channel",     "destination",
};

std::vector<std::string> identityParts(const RunFacts &run)
{
    std::vector<std::string> parts;
    for (const IdentityField &f : conditionFields)
        parts.push_back(identityText(run.record.*f.field));
    parts.push_back(identityText(run.record.channels));
    parts.push_back(identityText(run.record.destination));
    return parts;
}

/* A text of a key: its length in bytes, a colon, the text. A reader of
   the key knows where the text ends whatever bytes it holds. */
static void appendKeyText(std::string *key, const std::string &text)
{
    *key += std::to_string(text.size());
    *key += ':';
    *key += text;
}

std::string identityKeyOf(int testIndex, const std::string &testName, const std::vector<std::string> &parts,
                          int occurrence)
{
    std::string key;
    if (testIndex >= 0 && testIndex < TEST_COUNT) {
        key = "#" + std::to_string(testIndex);
    } else {
        key = "=";
        appendKeyText(&key, testName);
    }
    key += ';';
    for (const std::string &part : parts)
        appendKeyText(&key, part);
    if (occurrence > 0)
        key += "@" + std::to_string(occurrence);
    return key;
}

std::string identityKey(const RunFacts &run, int withOccurrence)
{
    return identityKeyOf(identified(run) ? run.testIndex : -1, identityText(run.record.testName),
                         identityParts(run), withOccurrence ? run.occurrence : 0);
}

std::string identityName(const RunFacts &run)
{
    std::string name = identified(run) ? testShortName(run.testIndex) : identityText(run.record.testName);
    if (name.empty())
        name = "unidentified";
    std::string conditions;
    for (const IdentityField &f : conditionFields) {
        std::string value = identityText(run.record.*f.field);
        if (value.empty())
            continue;
        if (f.label)
            conditions += (conditions.empty() ? "" : ", ") + std::string(f.label) + " " + value;
        else
            conditions += (conditions.empty() ? "Hybrid " : "/") + value;
    }
    if (!conditions.empty())
        name += " (" + conditions + ")";
    std::string channels = identityText(run.record.channels), destination = identityText(run.record.destination);
    if (!channels.empty())
        name += " ch " + channels;
    if (!destination.empty())
        name += " to " + destination;
    if (run.occurrence > 1)
        name += " #" + std::to_string(run.occurrence);
    return name;
}

const char *changeName(int change)
{
    switch (change) {
    case CHANGE_NEW:
        return "new";
    case CHANGE_SAME:
        return "same";
    case CHANGE_BETTER:
        return "better";
    case CHANGE_FIXED:
        return "fixed";
    case CHANGE_REGRESSION:
        return "regression";
    case CHANGE_MISSING:
        return "missing";
    case CHANGE_WORSE:
        return "worse";
    default:
        return "";
    }
}

RunOutcome runOutcome(const RunFacts &run)
{
    return RunOutcome{run.verdict, run.hasMargin, run.worstMargin};
}

/* A verdict a run can lose: PASS or FAIL. */
static int judged(int verdict)
{
    return verdict == VERDICT_PASS || verdict == VERDICT_FAIL;
}

int compareOutcomes(const RunOutcome &now, const RunOutcome &before, double tolerance)
{
    if (before.verdict == VERDICT_PASS && now.verdict == VERDICT_FAIL)
        return CHANGE_REGRESSION;
    if (before.verdict == VERDICT_FAIL && now.verdict == VERDICT_PASS)
        return CHANGE_FIXED;
    if (judged(before.verdict) && now.verdict == VERDICT_NO_LIMIT)
        return CHANGE_REGRESSION;
    if (now.verdict != before.verdict || !judged(now.verdict) || !now.hasMargin || !before.hasMargin)
        return CHANGE_SAME;
    /* The same verdict: how far the worst margin moved, either way. */
    double grown = roundLevel(now.worstMargin) - roundLevel(before.worstMargin);
    if (grown > tolerance + MARGIN_EPSILON)
        return CHANGE_WORSE;
    if (-grown > tolerance + MARGIN_EPSILON)
        return CHANGE_BETTER;
    return CHANGE_SAME;
}

int compareRuns(const RunFacts &now, const RunFacts &before, double tolerance)
{
    return compareOutcomes(runOutcome(now), runOutcome(before), tolerance);
}

int isNewFailure(const RunFacts &run)
{
    return run.baseline.change == CHANGE_NEW && run.verdict == VERDICT_FAIL;
}

int failsGate(const RunFacts &run, int gate)
{
    int change = run.baseline.change;
    if (change == CHANGE_REGRESSION || change == CHANGE_MISSING || isNewFailure(run))
        return 1;
    return gate == GATE_WORSE && change == CHANGE_WORSE;
}

int changeRank(const RunFacts &run)
{
    if (isNewFailure(run))
        return 1;
    switch (run.baseline.change) {
    case CHANGE_REGRESSION:
        return 0;
    case CHANGE_MISSING:
        return 2;
    case CHANGE_WORSE:
        return 3;
    case CHANGE_FIXED:
        return 4;
    case CHANGE_BETTER:
        return 5;
    case CHANGE_SAME:
        return 6;
    case CHANGE_NEW:
        return 7;
    default:
        return 8;
    }
}

const char *changeLabel(const RunFacts &run)
{
    return isNewFailure(run) ? "new failure" : changeName(run.baseline.change);
}

/* The occurrence of run among the runs seen so far, counted in seen. */
static int nextOccurrence(std::unordered_map<std::string, int> *seen, const RunFacts &run)
{
    return ++(*seen)[identityKey(run, 0)];
}

void indexBaselineFile(BaselineFile *file)
{
    std::unordered_map<std::string, int> seen;
    file->byIdentity.clear();
    file->byIdentity.reserve(file->runs.size());
    for (size_t i = 0; i < file->runs.size(); i++) {
        RunFacts &run = file->runs[i];
        run.occurrence = nextOccurrence(&seen, run);
        file->byIdentity.emplace(identityKey(run, 1), i);
    }
}

int matchBaselineRun(BaselineMatch *match, const BaselineFile *file, RunFacts *run, double tolerance)
{
    run->occurrence = nextOccurrence(&match->seen, *run);
    if (!file)
        return -1;
    match->matched.resize(file->runs.size(), 0);
    auto found = file->byIdentity.find(identityKey(*run, 1));
    if (found == file->byIdentity.end()) {
        run->baseline = RunBaseline{CHANGE_NEW, VERDICT_NO_LIMIT, 0, 0.0};
        return -1;
    }
    const RunFacts &before = file->runs[found->second];
    match->matched[found->second] = 1;
    run->baseline.change = compareRuns(*run, before, tolerance);
    run->baseline.verdict = before.verdict;
    run->baseline.hasMargin = before.hasMargin;
    run->baseline.worstMargin = before.hasMargin ? roundLevel(before.worstMargin) : 0.0;
    return (int)found->second;
}

std::vector<RunFacts> missingBaselineRuns(const BaselineMatch &match, const BaselineFile &file)
{
    std::vector<RunFacts> missing;
    for (size_t i = 0; i < file.runs.size(); i++)
        if (i >= match.matched.size() || !match.matched[i]) {
            RunFacts run = file.runs[i];
            run.baseline = RunBaseline{CHANGE_MISSING, run.verdict, run.hasMargin,
                                       run.hasMargin ? roundLevel(run.worstMargin) : 0.0};
            missing.push_back(run);
        }
    return missing;
}

/* "N word" or "N words". */
static std::string counted(int n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void baselineTotals(const std::vector<RunFacts> &runs, int missing, char *text, int size)
{
    int regressions = 0, newFailures = 0, worse = 0, fixed = 0;
    for (const RunFacts &run : runs) {
        regressions += run.baseline.change == CHANGE_REGRESSION;
        newFailures += isNewFailure(run);
        worse += run.baseline.change == CHANGE_WORSE;
        fixed += run.baseline.change == CHANGE_FIXED;
    }
    snprintf(text, size, "Against the baseline: %s, %s, %d missing, %d worse, %d fixed",
             counted(regressions, "regression", "regressions").c_str(),
             counted(newFailures, "new failure", "new failures").c_str(), missing, worse, fixed);
}

/* Judges the record in is as the driver does, into run: its limit, its
   samples' verdicts and counts, and its verdict. */
static void judgeRecord(ImportState *is, const char *folder, double *noiseReference, RunFacts *run)
{
    *run = RunFacts{};
    is->testIndex = getTestName(is->record.testName);
    if (is->settings.apply != 1)
        setNoLimit(&run->lookup, NO_LIMIT_NOT_APPLIED, "limits not applied");
    else
        getSpec4Sheet(folder, &is->record, is->layout, is->testIndex, is->specLimit, is->lastRow, is->time,
                      noiseReference, &run->lookup,
                      is->settings.specFile.empty() ? nullptr : is->settings.specFile.c_str());
    if (is->lastRow >= 2 && run->lookup.outcome == LIMIT_FOUND)
        for (int i = 0; i < is->lastRow - 1; i++) {
            double margin = 0.0;
            int verdict = judgeSample(is->testIndex, is->specLimit[i], is->level[i], &margin);
            countSample(run, verdict, margin, is->time[i], is->level[i], is->specLimit[i]);
        }
    run->record = is->record;
    run->testIndex = is->testIndex;
    run->samples = is->lastRow - 1;
    run->limitSource = run->lookup.outcome == LIMIT_FOUND ? limitSource(is->layout) : LIMIT_NONE;
    run->verdict = runVerdict(run);
}

int judgeBaselineFile(const char *path, const ImportSettings &settings, BaselineFile *file, char *err)
{
    auto state = std::make_unique<ImportState>();
    ImportState *is = state.get();
    is->settings.apply = settings.apply;
    char shown[PATH_SIZE];
    ShownName(path, shown, PATH_SIZE);
    if (CopyText(is->path, PATH_SIZE, path, -1) != (int)strlen(path))
        return setError(err, "%s: the name is too long", shown);
    /* Opened as the command line opens it: a regular file only, and never
       an open that waits, since a FIFO put in its place since it was chosen
       would hold the window for good. */
    int handle = OpenRegularFile(path, LONG_MAX);
    if (handle <= 0) {
        int kind = FileKind(path, nullptr, nullptr);
        return setError(err, "%s: %s", shown,
                        kind == FILE_KIND_MISSING                                ? strerror(ENOENT)
                        : kind == FILE_KIND_DIRECTORY || kind == FILE_KIND_OTHER ? "not a regular file"
                                                                                 : strerror(errno));
    }
    /* A UTF-16 file would have to be converted in place, which a baseline
       never is. */
    unsigned char bom[2] = {0, 0};
    int n = CVI_ReadFile(handle, (char *)bom, 2);
    if (n == 2 && bom[0] == 0xFF && bom[1] == 0xFE) {
        CVI_CloseFile(handle);
        return setError(err, "%s: a UTF-16 result file; import it once to convert it", shown);
    }
    /* Read on through the same handle: opened again by its name, a FIFO
       put there since would make the open wait. */
    if (SetFilePtr(handle, 0, FILE_FROM_START) != 0) {
        int error = errno;
        CVI_CloseFile(handle);
        return setError(err, "%s: %s", shown, strerror(error));
    }
    int accepted = readColumnHeaderOf(is, handle);
    if (accepted != 0) {
        /* The intake's words end in a line break, for the status box. */
        std::string reason = is->error;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        return setError(err, accepted == 1 ? "%s: %s" : "%.0s%s", shown, reason.c_str());
    }
    char drive[4], folder[PATH_SIZE], name[PATH_SIZE];
    SplitPath(is->path, drive, sizeof drive, folder, PATH_SIZE, name, PATH_SIZE);
    /* Judged from the reference the import starts from, on a copy: the
       import's own runs start from it too. */
    double reference = settings.noise.level;
    while (ReadLine(is->file, is->lineBuffer, LINE_SIZE - 1) >= 0) {
        if (FindPattern(is->lineBuffer, 0, -1, "G.168", 1) < 0)
            continue;
        parseTestRunRecord(is, is->lineBuffer, is->layout);
        RunFacts run;
        judgeRecord(is, folder, &reference, &run);
        file->runs.push_back(run);
        file->levels.emplace_back(is->level, is->level + (is->lastRow > 1 ? is->lastRow - 1 : 0));
    }
    CVI_CloseFile(is->file);
    is->file = 0;
    file->relativePath = name;
    file->path = path;
    indexBaselineFile(file);
    return 0;
}
