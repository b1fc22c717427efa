/*
 * The verdicts of imports for machines: JUnit XML, which CI servers read,
 * and JSON for scripts. Both are made from the facts each import kept of its
 * runs (ImportFacts.runs), the same that the Summary sheet shows, and from the
 * context the command line gives (program, time, host, options). The JUnit
 * document keeps to the schema of Jenkins' xUnit plugin, the strictest
 * reader: its classes are unique across the files of a report, and
 * <testsuites> carries no "skipped".
 *
 * The two writers are our own. What they need is small: escaping texts,
 * which arrive as 8-bit bytes and become UTF-8 by the rule the workbook
 * uses, and numbers in the C locale. The XML libraries Debian packages
 * (libxml2, pugixml, tinyxml2) write the control characters that XML 1.0
 * cannot hold as character references such as "&#12;", which make the
 * document ill-formed, so their texts would need our filtering anyway; a
 * JSON library (nlohmann-json) takes UTF-8 only and builds a tree for what
 * is here a flat list. Either would add a build dependency for the dozen
 * lines of escaping below.
 */
#include "reports/reports.h"

#include "g168/g168.h"
#include "import/baseline.h"
#include "import/history.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <utility>

#define UNIDENTIFIED "unidentified" /* the class of a run whose test is not identified */
#define NUMBER_SIZE 32              /* a number's text */
#define IMPORT_CASE_NAME "import"   /* the testcase that carries a failed import's error */
#define MAX_SECONDS 1e9             /* a longer time is no time the program took */

/* A number in the fewest digits that read back as it: after roundTime or
   roundLevel, the decimal number itself. */
static std::string shortest(double value)
{
    char text[NUMBER_SIZE];
    std::to_chars_result r = std::to_chars(text, text + NUMBER_SIZE, value);
    return r.ec == std::errc() ? std::string(text, r.ptr) : "?";
}

std::string failureDetails(const RunFacts &run)
{
    double dt = run.record.deltaT;
    std::string text = std::to_string(run.failCount) + " of " + std::to_string(run.samples) + " samples FAIL\n";
    if (run.hasMargin) {
        text += "worst: " + marginWords(run.worstMargin, isBandTest(run.testIndex)) + " at " +
                shortest(roundTime(run.worstMarginTime, dt)) + " s (level " +
                shortest(roundLevel(run.worstLevel)) + " dB, ";
        if (isNoiseTest(run.testIndex))
            text += "band " + shortest(roundLevel(run.worstLimit - BAND_HALF_WIDTH)) + " to " +
                    shortest(roundLevel(run.worstLimit + BAND_HALF_WIDTH)) + " dB)\n";
        else if (isBandTest(run.testIndex))
            text += "band " + shortest(-BAND_HALF_WIDTH) + " to " + shortest(BAND_HALF_WIDTH) + " dB)\n";
        else
            text += "limit " + shortest(roundLevel(run.worstLimit)) + " dB)\n";
    }
    text += "failing samples at (s):";
    for (int i = 0; i < run.failTimesKept && i < FAIL_TIMES_KEPT; i++)
        text += (i == 0 ? " " : ", ") + shortest(roundTime(run.failTimes[i], dt));
    if (run.failCount > run.failTimesKept)
        text += " and " + std::to_string(run.failCount - run.failTimesKept) + " more";
    return text + "\n";
}

/* The test's section in the parameter file, or "unidentified". */
static const char *sectionOf(const RunFacts &run)
{
    return run.testIndex >= 0 && run.testIndex < TEST_COUNT ? iniHeaders[run.testIndex] : UNIDENTIFIED;
}

/* The class of a run's testcase: the test's short name ("2Aa", "Noise-Pt 1"),
   or "unidentified", without dots, since CI servers split a class name
   at its dots into packages. */
static std::string testClass(const RunFacts &run)
{
    if (run.testIndex < 0 || run.testIndex >= TEST_COUNT)
        return UNIDENTIFIED;
    std::string name = testShortName(run.testIndex);
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return name;
}

std::string xmlText(const std::string &text)
{
    std::string out;
    appendXmlText(&out, utf8Text(text), XML_ATTRIBUTE | XML_APOSTROPHE);
    return out;
}

std::string jsonText(const std::string &text)
{
    std::string out = "\"";
    for (char c : utf8Text(text)) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if ((unsigned char)c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(unsigned char)c >> 4];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

/*
 * JUnit XML.
 */

static void xmlAttribute(std::string *out, const char *name, const std::string &value)
{
    *out += ' ';
    *out += name;
    *out += "=\"";
    *out += xmlText(value);
    *out += '"';
}

namespace {
/* The counts a <testsuite> or <testsuites> element carries. */
typedef struct SuiteCounts {
    int tests;
    int failures;
    int errors;
    int skipped;
} SuiteCounts;
} // namespace

/* How a run goes into JUnit. Without a baseline by its verdict: FAIL a
   failure, NoRq and no limit skipped. Against one, CI is told what the
   gate of --strict=regressions says: a regression, a new failure or a
   missing run is a failure, and a known failure (FAIL in the baseline too)
   is skipped, as an expected failure is; the rest by the verdict. */
#define JUNIT_PASSED 0
#define JUNIT_FAILURE 1
#define JUNIT_SKIPPED 2

static int knownFailure(const RunFacts &run)
{
    return run.verdict == VERDICT_FAIL && run.baseline.verdict == VERDICT_FAIL &&
           run.baseline.change != CHANGE_NEW && run.baseline.change != CHANGE_NONE;
}

static int junitKind(const RunFacts &run)
{
    if (failsGate(run, GATE_REGRESSIONS))
        return JUNIT_FAILURE;
    if (knownFailure(run))
        return JUNIT_SKIPPED;
    if (run.verdict == VERDICT_FAIL)
        return JUNIT_FAILURE;
    return run.verdict == VERDICT_PASS ? JUNIT_PASSED : JUNIT_SKIPPED;
}

static void addCounts(SuiteCounts *counts, const ImportFacts &facts)
{
    for (const std::vector<RunFacts> *runs : {&facts.runs, &facts.missing})
        for (const RunFacts &run : *runs) {
            int kind = junitKind(run);
            counts->tests++;
            counts->failures += kind == JUNIT_FAILURE;
            counts->skipped += kind == JUNIT_SKIPPED;
        }
    if (!facts.imported) {
        counts->tests++;
        counts->errors++;
    }
}

/* The counts of an element; <testsuites> may not carry "skipped". */
static void countAttributes(std::string *out, const SuiteCounts &counts, int withSkipped)
{
    xmlAttribute(out, "tests", std::to_string(counts.tests));
    xmlAttribute(out, "failures", std::to_string(counts.failures));
    xmlAttribute(out, "errors", std::to_string(counts.errors));
    if (withSkipped)
        xmlAttribute(out, "skipped", std::to_string(counts.skipped));
}

/* Seconds as the schema's time has them: digits, a point, milliseconds. */
static std::string secondsText(double seconds)
{
    return numberText(std::isfinite(seconds) && seconds > 0.0 && seconds < MAX_SECONDS ? seconds : 0.0, 3);
}

/* The result file's name without its folders and its extension. */
static std::string fileStem(const ImportFacts &facts)
{
    std::string name = facts.file.empty() ? facts.path : facts.file;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? "results" : name;
}

/* The stem of each file's classes, unique across the report: a stem that
   an earlier file has taken gets "-2", "-3" ... Sections hold no dot, so
   unique stems make unique classes. */
static std::vector<std::string> classStems(const std::vector<ImportFacts> &imports)
{
    std::vector<std::string> stems;
    for (const ImportFacts &facts : imports) {
        std::string stem = fileStem(facts);
        std::string unique = stem;
        for (int n = 2; std::find(stems.begin(), stems.end(), unique) != stems.end(); n++)
            unique = stem + "-" + std::to_string(n);
        stems.push_back(unique);
    }
    return stems;
}

/* A margin as the messages give it: dB to 0.01 dB, without the unit. */
static std::string marginText(double margin)
{
    return numberText(roundLevel(margin), LEVEL_DECIMALS);
}

/* What a run was in the baseline, as in "PASS in the baseline, worst
   margin -2.50 dB". */
static std::string baselineWords(const RunFacts &run)
{
    std::string words = std::string(verdictName(run.baseline.verdict)) + " in the baseline";
    if (run.baseline.hasMargin)
        words += ", worst margin " + marginText(run.baseline.worstMargin) + " dB";
    return words;
}

/* The message of a known failure, as in "known failure: FAIL in the
   baseline too, worst 8.10 dB over the limit (was 0.00)". */
static std::string knownFailureMessage(const RunFacts &run)
{
    std::string words = "known failure: FAIL in the baseline too";
    /* A FAIL's worst margin is 0.00 dB or over; "over the limit" as a
       known failure is told, the rest in the failure messages' words. */
    int band = isBandTest(run.testIndex);
    if (run.hasMargin && (band || roundLevel(run.worstMargin) <= 0.0))
        words += ", worst " + marginWords(run.worstMargin, band);
    else if (run.hasMargin)
        words += ", worst " + marginText(run.worstMargin) + " dB over the limit";
    if (run.hasMargin && run.baseline.hasMargin)
        words += " (was " + marginText(run.baseline.worstMargin) + ")";
    return words;
}

/* The message of a run that fails the gate: what it is now, then what it
   was. */
static std::string gateMessage(const RunFacts &run)
{
    std::string now = run.verdict == VERDICT_FAIL ? failureMessage(run)
                      : run.verdict == VERDICT_PASS
                          ? "worst margin " + marginText(run.worstMargin) + " dB"
                          : std::string(verdictName(run.verdict)) + ": " + runReason(run);
    if (run.baseline.change == CHANGE_MISSING)
        return "missing: not in this run; " + baselineWords(run);
    if (isNewFailure(run))
        return now + "; a new failure: not in the baseline";
    return now + "; a regression: " + baselineWords(run);
}

/* The line of system-out of a run whose margin or verdict changed without
   failing the gate, as in "worse: worst margin -29.15 dB, PASS in the
   baseline, worst margin -37.25 dB"; "" for none. */
static std::string changeOutput(const RunFacts &run)
{
    int change = run.baseline.change;
    if (change != CHANGE_WORSE && change != CHANGE_BETTER && change != CHANGE_FIXED)
        return "";
    std::string now =
        run.hasMargin ? "worst margin " + marginText(run.worstMargin) + " dB" : verdictName(run.verdict);
    return std::string(changeName(change)) + ": " + now + ", " + baselineWords(run);
}

/* What a flaky run's message adds, as in "; flaky: its verdict changed 4
   times in 10 builds"; "" for another run. */
static std::string flakyWords(const RunFacts &run)
{
    if (!run.history.flaky)
        return "";
    return "; flaky: its verdict changed " + std::to_string(run.history.changes) + " times in " +
           std::to_string(run.history.present) + " builds";
}

static void junitTestCase(std::string *out, const RunFacts &run, const std::string &stem)
{
    int kind = junitKind(run);
    std::string output = changeOutput(run);
    std::string flaky = flakyWords(run);
    *out += "    <testcase";
    /* Named by the run's identity, which stays when the runs are put in
       another order, unlike its sheet's name. */
    xmlAttribute(out, "name", identityName(run));
    xmlAttribute(out, "classname", stem + "." + testClass(run));
    xmlAttribute(out, "time", secondsText(run.seconds));
    /* A passing case carries no message: a flaky one says so in its
       output. */
    if (kind == JUNIT_PASSED && !flaky.empty())
        output += (output.empty() ? "" : "\n") + flaky.substr(2);
    if (kind == JUNIT_PASSED && output.empty()) {
        *out += "/>\n";
        return;
    }
    *out += ">\n";
    if (kind == JUNIT_FAILURE && failsGate(run, GATE_REGRESSIONS)) {
        *out += "      <failure";
        xmlAttribute(out, "message", gateMessage(run) + flaky);
        xmlAttribute(out, "type",
                     run.baseline.change == CHANGE_MISSING ? "missing"
                     : isNewFailure(run)                   ? "new failure"
                                                           : "regression");
        if (run.verdict == VERDICT_FAIL && run.baseline.change != CHANGE_MISSING)
            *out += ">" + xmlText(failureDetails(run)) + "</failure>\n";
        else
            *out += "/>\n";
    } else if (kind == JUNIT_FAILURE) {
        *out += "      <failure";
        xmlAttribute(out, "message", failureMessage(run) + flaky);
        xmlAttribute(out, "type", "FAIL");
        *out += ">" + xmlText(failureDetails(run)) + "</failure>\n";
    } else if (kind == JUNIT_SKIPPED) {
        *out += "      <skipped";
        xmlAttribute(out, "message",
                     (knownFailure(run) ? knownFailureMessage(run)
                                        : std::string(verdictName(run.verdict)) + ": " + runReason(run)) +
                         flaky);
        *out += "/>\n";
    }
    if (!output.empty())
        *out += "      <system-out>" + xmlText(output) + "</system-out>\n";
    *out += "    </testcase>\n";
}

static void junitTestSuite(std::string *out, const ReportContext &context, const ImportFacts &facts,
                           const std::string &stem)
{
    SuiteCounts counts = {0, 0, 0, 0};
    addCounts(&counts, facts);
    *out += "  <testsuite";
    xmlAttribute(out, "name", facts.file);
    countAttributes(out, counts, 1);
    xmlAttribute(out, "time", secondsText(facts.seconds));
    xmlAttribute(out, "timestamp", isoUtcTime(facts.started));
    xmlAttribute(out, "hostname", context.hostname);
    *out += ">\n    <properties>\n      <property";
    xmlAttribute(out, "name", "file");
    xmlAttribute(out, "value", facts.path);
    *out += "/>\n";
    if (!facts.workbook.empty()) {
        *out += "      <property";
        xmlAttribute(out, "name", "workbook");
        xmlAttribute(out, "value", facts.workbook);
        *out += "/>\n";
    }
    *out += "    </properties>\n";
    for (const RunFacts &run : facts.runs)
        junitTestCase(out, run, stem);
    for (const RunFacts &run : facts.missing)
        junitTestCase(out, run, stem);
    if (!facts.imported) {
        *out += "    <testcase";
        xmlAttribute(out, "name", IMPORT_CASE_NAME);
        xmlAttribute(out, "classname", stem);
        xmlAttribute(out, "time", secondsText(facts.seconds));
        *out += ">\n      <error";
        xmlAttribute(out, "message", facts.error.empty() ? "the import failed" : facts.error);
        *out += "/>\n    </testcase>\n";
    }
    *out += "  </testsuite>\n";
}

std::string junitReport(const ReportContext &context, const std::vector<ImportFacts> &imports)
{
    SuiteCounts counts = {0, 0, 0, 0};
    for (const ImportFacts &facts : imports)
        addCounts(&counts, facts);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    xmlAttribute(&out, "name", context.program);
    countAttributes(&out, counts, 0);
    out += ">\n";
    std::vector<std::string> stems = classStems(imports);
    for (size_t i = 0; i < imports.size(); i++)
        junitTestSuite(&out, context, imports[i], stems[i]);
    return out + "</testsuites>\n";
}

/*
 * JSON.
 */

/* A number as JSON has it, in the fewest digits that read back as the same
   double; null when it is not finite or not set. */
static std::string jsonNumber(double value, int set = 1)
{
    if (!set || !std::isfinite(value))
        return "null";
    char text[NUMBER_SIZE];
    std::to_chars_result r = std::to_chars(text, text + NUMBER_SIZE, value);
    return std::string(text, r.ptr);
}

namespace {
typedef std::vector<std::pair<const char *, std::string>> JsonMembers; /* name, value as JSON */
} // namespace

/* An object of members laid out between open and close, separator
   between them. */
static std::string jsonObject(const JsonMembers &members, const char *open, const char *separator,
                              const char *close)
{
    std::string out = open;
    for (size_t i = 0; i < members.size(); i++)
        out += (i == 0 ? "\"" : separator + std::string("\"")) + members[i].first + "\": " + members[i].second;
    return out + close;
}

/* A run's identity: its stable name and its parts. */
static std::string jsonIdentity(const RunFacts &run)
{
    int identified = run.testIndex >= 0 && run.testIndex < TEST_COUNT;
    std::vector<std::string> parts = identityParts(run);
    std::string testName = identityText(run.record.testName);
    JsonMembers members = {
        {"name", jsonText(identityName(run))},
        {"testIndex", identified ? std::to_string(run.testIndex) : "null"},
        {"testName", jsonText(testName)},
    };
    for (int i = 0; i < IDENTITY_PARTS; i++)
        members.push_back({identityPartNames[i], jsonText(parts[(size_t)i])});
    members.push_back({"occurrence", std::to_string(run.occurrence)});
    return jsonObject(members, "{", ", ", "}");
}

/* A run's baseline: its verdict and worst margin there (null for a new run)
   and the change. */
static std::string jsonBaseline(const RunBaseline &baseline)
{
    int known = baseline.change != CHANGE_NEW;
    JsonMembers members = {
        {"verdict", known ? jsonText(verdictName(baseline.verdict)) : "null"},
        {"worstMargin", jsonNumber(baseline.worstMargin, known && baseline.hasMargin)},
        {"change", jsonText(changeName(baseline.change))},
    };
    return jsonObject(members, "{", ", ", "}");
}

/* A baseline run that no run matched: its identity, and its verdict and
   worst margin in the baseline. */
static std::string jsonMissing(const RunFacts &run)
{
    JsonMembers members = {
        {"identity", jsonIdentity(run)},
        {"verdict", jsonText(verdictName(run.baseline.verdict))},
        {"worstMargin", jsonNumber(run.baseline.worstMargin, run.baseline.hasMargin)},
    };
    return jsonObject(members, "{", ", ", "}");
}

/* A run's history: its verdict and worst margin per build, oldest first
   (null for a build without it), whether it is flaky, since which build it
   FAILs without a break (null when it does not FAIL), and the builds that
   held it. */
static void addJsonHistory(JsonMembers *members, const RunHistory &h, const std::vector<std::string> &names)
{
    std::string builds = "[";
    for (int b = 0; b < h.builds; b++) {
        int present = h.verdicts[b] != HISTORY_ABSENT;
        JsonMembers entry = {
            {"build", jsonText((size_t)b < names.size() ? names[(size_t)b] : "")},
            {"verdict", present ? jsonText(verdictName(h.verdicts[b])) : "null"},
            {"worstMargin", jsonNumber(roundLevel(h.worstMargin[b]), present && h.hasMargin[b])},
        };
        builds += (b == 0 ? "" : ", ") + jsonObject(entry, "{", ", ", "}");
    }
    members->push_back({"history", builds + "]"});
    members->push_back({"flaky", h.flaky ? "true" : "false"});
    std::string since = "null";
    if (h.builds > 0 && h.verdicts[h.builds - 1] == VERDICT_FAIL && (size_t)h.since < names.size())
        since = jsonObject({{"build", jsonText(names[(size_t)h.since])}, {"builds", std::to_string(h.sinceCount)}},
                           "{", ", ", "}");
    members->push_back({"failingSince", since});
    members->push_back({"historyBuilds", std::to_string(h.present)});
}

/* The noise reference a run was judged with: its level, where it came
   from and, from an earlier import, that import's result file. */
static std::string jsonNoise(const RunFacts &run, const NoiseReference &start)
{
    JsonMembers members = {
        {"level", jsonNumber(run.noiseReference)},
        {"source", jsonText(noiseSourceName(run.noiseSource))},
        {"file", run.noiseSource == NOISE_EARLIER_IMPORT ? jsonText(start.file) : "null"},
    };
    return jsonObject(members, "{", ", ", "}");
}

static std::string jsonRun(const RunFacts &run, const ImportFacts &facts, const History *history)
{
    int compared = facts.compared;
    int identified = run.testIndex >= 0 && run.testIndex < TEST_COUNT;
    double dt = run.record.deltaT;
    JsonMembers members = {
        {"sheet", jsonText(run.sheetName)},
        {"testIndex", identified ? std::to_string(run.testIndex) : "null"},
        {"testName", jsonText(run.record.testName)},
        {"section", identified ? jsonText(sectionOf(run)) : "null"},
        {"samples", std::to_string(run.samples)},
        {"limitSource", jsonText(limitSourceName(run.limitSource))},
        {"passCount", std::to_string(run.passCount)},
        {"failCount", std::to_string(run.failCount)},
        {"noRqCount", std::to_string(run.noRqCount)},
        {"firstFailTime", jsonNumber(roundTime(run.firstFailTime, dt), run.failCount > 0)},
        {"worstMargin", jsonNumber(roundLevel(run.worstMargin), run.hasMargin)},
        {"worstMarginTime", jsonNumber(roundTime(run.worstMarginTime, dt), run.hasMargin)},
        {"verdict", jsonText(verdictName(run.verdict))},
        {"limitOutcome", jsonText(limitOutcomeName(run.lookup.outcome))},
        {"reason", run.verdict == VERDICT_PASS || run.verdict == VERDICT_FAIL ? "null" : jsonText(runReason(run))},
        {"identity", jsonIdentity(run)},
    };
    /* Named only for a run that used one, a Noise-Pt. 2 or 3 run with a
       computed limit. */
    if (run.noiseSource != NOISE_UNUSED)
        members.push_back({"noiseReference", jsonNoise(run, facts.noiseStart)});
    if (compared)
        members.push_back({"baseline", jsonBaseline(run.baseline)});
    if (history && run.history.builds > 0)
        addJsonHistory(&members, run.history, history->names);
    return jsonObject(members, "{", ", ", "}");
}

namespace {
/* The runs of one file or of all, by verdict. */
typedef struct RunTotals {
    int runs;
    int verdicts[VERDICT_FAIL + 1]; /* by VERDICT_* */
    int missingLimits;              /* runs that lack a limit they need (isMissingLimit) */
    int compared;                   /* 1 when a file was compared with a baseline */
    int changes[CHANGE_COUNT];      /* by CHANGE_*, the missing runs' too */
    int newFailures;                /* new runs that FAIL */
    int flaky;                      /* with a history: flaky runs */
    int failingSince;               /* and runs failing since an earlier build */
} RunTotals;
} // namespace

static void addTotals(RunTotals *totals, const ImportFacts &facts)
{
    for (const RunFacts &run : facts.runs) {
        totals->runs++;
        if (run.verdict >= 0 && run.verdict <= VERDICT_FAIL)
            totals->verdicts[run.verdict]++;
        totals->missingLimits += isMissingLimit(run.lookup.outcome);
        if (run.baseline.change >= 0 && run.baseline.change < CHANGE_COUNT)
            totals->changes[run.baseline.change]++;
        totals->newFailures += isNewFailure(run);
        totals->flaky += run.history.flaky != 0;
        totals->failingSince += failingSinceEarlier(run.history);
    }
    totals->compared |= facts.compared;
    totals->changes[CHANGE_MISSING] += (int)facts.missing.size();
}

static JsonMembers totalsMembers(const RunTotals &totals, const History *history)
{
    JsonMembers members = {
        {"runs", std::to_string(totals.runs)},
        {"pass", std::to_string(totals.verdicts[VERDICT_PASS])},
        {"fail", std::to_string(totals.verdicts[VERDICT_FAIL])},
        {"noRq", std::to_string(totals.verdicts[VERDICT_NORQ])},
        {"noLimit", std::to_string(totals.verdicts[VERDICT_NO_LIMIT])},
        {"missingLimit", std::to_string(totals.missingLimits)},
    };
    /* The changes only where there is a baseline. */
    if (totals.compared) {
        for (int change = CHANGE_NEW; change < CHANGE_COUNT; change++)
            members.push_back({changeName(change), std::to_string(totals.changes[change])});
        members.push_back({"newFailure", std::to_string(totals.newFailures)});
    }
    /* The history's counts only where there is one. */
    if (history) {
        members.push_back({"historyBuilds", std::to_string(history->names.size())});
        members.push_back({"flaky", std::to_string(totals.flaky)});
        members.push_back({"failingSince", std::to_string(totals.failingSince)});
    }
    return members;
}

/* A file's object, its members one a line and its runs one a line. */
static std::string jsonFile(const ImportFacts &facts, const History *history)
{
    std::string runs = "[";
    for (size_t i = 0; i < facts.runs.size(); i++)
        runs += (i == 0 ? "\n        " : ",\n        ") + jsonRun(facts.runs[i], facts, history);
    runs += facts.runs.empty() ? "]" : "\n      ]";
    std::string missing = "[";
    for (size_t i = 0; i < facts.missing.size(); i++)
        missing += (i == 0 ? "\n        " : ",\n        ") + jsonMissing(facts.missing[i]);
    missing += facts.missing.empty() ? "]" : "\n      ]";
    RunTotals totals = {};
    addTotals(&totals, facts);
    JsonMembers members = {
        {"file", jsonText(facts.file)},
        {"relativePath", jsonText(facts.relativePath)},
        {"path", jsonText(facts.path)},
        {"workbook", facts.workbook.empty() ? "null" : jsonText(facts.workbook)},
        {"imported", facts.imported ? "true" : "false"},
        {"error", facts.imported ? "null" : jsonText(facts.error)},
        {"started", jsonText(isoUtcTime(facts.started))},
        {"seconds", jsonNumber(roundDecimals(facts.seconds, 3))},
        {"totals", jsonObject(totalsMembers(totals, history), "{", ", ", "}")},
        {"runs", runs},
    };
    if (facts.compared) {
        members.push_back({"baseline", facts.baseline.empty() ? "null" : jsonText(facts.baseline)});
        members.push_back({"missing", missing});
    }
    return jsonObject(members, "    {\n      ", ",\n      ", "\n    }");
}

/* The builds of the history, oldest first, this one last: each its name,
   its report (null for this one) and its runs by verdict. */
static std::string jsonHistoryBuilds(const History &history, const std::vector<ImportFacts> &imports)
{
    std::vector<std::vector<int>> verdicts = history.verdicts;
    std::vector<int> tonight(VERDICT_FAIL + 1, 0);
    for (const ImportFacts &facts : imports)
        for (const RunFacts &run : facts.runs)
            if (run.verdict >= 0 && run.verdict <= VERDICT_FAIL)
                tonight[(size_t)run.verdict]++;
    verdicts.push_back(tonight);
    std::string out = "{\"builds\": [";
    for (size_t b = 0; b < history.names.size() && b < verdicts.size(); b++) {
        const std::vector<int> &v = verdicts[b];
        JsonMembers entry = {
            {"build", jsonText(history.names[b])},
            {"report", b < history.reports.size() ? jsonText(history.reports[b]) : "null"},
            {"pass", std::to_string(v[VERDICT_PASS])},
            {"fail", std::to_string(v[VERDICT_FAIL])},
            {"noRq", std::to_string(v[VERDICT_NORQ])},
            {"noLimit", std::to_string(v[VERDICT_NO_LIMIT])},
        };
        out += (b == 0 ? "\n    " : ",\n    ") + jsonObject(entry, "{", ", ", "}");
    }
    return out + "\n  ]}";
}

/* A baseline file that no result file paired with: its name, its
   relative path and its runs, all missing. */
static std::string jsonMissingFile(const ImportFacts &facts)
{
    std::string missing = "[";
    for (size_t i = 0; i < facts.missing.size(); i++)
        missing += (i == 0 ? "\n        " : ",\n        ") + jsonMissing(facts.missing[i]);
    missing += facts.missing.empty() ? "]" : "\n      ]";
    JsonMembers members = {
        {"file", jsonText(facts.file)},
        {"relativePath", jsonText(facts.relativePath)},
        {"missing", missing},
    };
    return jsonObject(members, "    {\n      ", ",\n      ", "\n    }");
}

std::string jsonReport(const ReportContext &context, const std::vector<ImportFacts> &imports)
{
    JsonMembers options;
    for (const auto &option : context.options)
        options.push_back({option.first.c_str(), option.second});
    RunTotals totals = {};
    int imported = 0, fileCount = 0;
    for (const ImportFacts &facts : imports) {
        addTotals(&totals, facts);
        if (facts.unpaired)
            continue;
        fileCount++;
        imported += facts.imported != 0;
    }
    JsonMembers overall = {
        {"files", std::to_string(fileCount)},
        {"imported", std::to_string(imported)},
        {"failed", std::to_string(fileCount - imported)},
    };
    for (const auto &member : totalsMembers(totals, context.history))
        overall.push_back(member);
    std::string files = "[", missingFiles = "[";
    for (const ImportFacts &facts : imports) {
        std::string *list = facts.unpaired ? &missingFiles : &files;
        *list += (list->size() == 1 ? "\n" : ",\n") +
                 (facts.unpaired ? jsonMissingFile(facts) : jsonFile(facts, context.history));
    }
    files += files.size() == 1 ? "]" : "\n  ]";
    missingFiles += missingFiles.size() == 1 ? "]" : "\n  ]";
    JsonMembers members = {
        {"program", jsonText(context.program)},
        {"version", jsonText(context.version)},
        {"created", jsonText(isoUtcTime(context.created))},
        {"hostname", jsonText(context.hostname)},
        {"options", jsonObject(options, "{", ", ", "}")},
        {"totals", jsonObject(overall, "{", ", ", "}")},
        {"formatVersion", std::to_string(JSON_FORMAT_VERSION)},
    };
    if (totals.compared)
        members.push_back({"missingFiles", missingFiles});
    /* A named build right after the time, where a history reads it from
       a report's start; without one the time names it. */
    if (!context.build.empty())
        members.insert(members.begin() + 3, {"build", jsonText(context.build)});
    if (context.history)
        members.push_back({"history", jsonHistoryBuilds(*context.history, imports)});
    members.push_back({"files", files});
    return jsonObject(members, "{\n  ", ",\n  ", "\n}\n");
}
