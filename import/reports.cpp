/*
 * The verdicts of imports for machines: JUnit XML, which CI servers read,
 * and JSON for scripts. Both are made from the facts each import kept of its
 * runs (runFacts), the same that the Summary sheet shows.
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
#include "import/import.h"

#include "g168/g168.h"
#include "platform/files/files.h"
#include "state/state.h"

#include <charconv>
#include <cmath>
#include <utility>

#define UNIDENTIFIED "unidentified" /* the class of a run whose test is not identified */
#define NUMBER_SIZE 32              /* a number's text */
#define TIME_DIGITS 6               /* significant digits of a time in a message */
#define IMPORT_CASE_NAME "import"   /* the testcase that carries a failed import's error */
#define IMPORT_CASE_CLASS "kovan-report"

void keepImportFacts(ImportFacts *facts, int imported)
{
    facts->workbook = savedWorkbook;
    facts->imported = imported;
    facts->error = imported ? "" : errorText;
    /* Some messages end in a line break, for the status box. */
    while (!facts->error.empty() && (facts->error.back() == '\n' || facts->error.back() == '\r'))
        facts->error.pop_back();
    facts->applied = applySpec;
    facts->runs = runFacts;
}

/* value with `decimals` digits after the point, or with TIME_DIGITS
   significant digits when decimals is -1; in the C locale. */
static std::string numberText(double value, int decimals)
{
    char text[NUMBER_SIZE];
    std::to_chars_result r =
        decimals >= 0 ? std::to_chars(text, text + NUMBER_SIZE, value, std::chars_format::fixed, decimals)
                      : std::to_chars(text, text + NUMBER_SIZE, value, std::chars_format::general, TIME_DIGITS);
    return std::string(text, r.ptr);
}

std::string failureMessage(const RunFacts &run)
{
    return std::to_string(run.failCount) + " of " + std::to_string(run.samples) + " samples FAIL; worst " +
           numberText(run.worstMargin, 1) + " dB " +
           (isBandTest(run.testIndex) ? "outside the band" : "above the limit") + " at " +
           numberText(run.worstMarginTime, -1) + " s";
}

/* The test's section in the parameter file, or "unidentified". */
static const char *sectionOf(const RunFacts &run)
{
    return run.testIndex >= 0 && run.testIndex < TEST_COUNT ? iniHeaders[run.testIndex] : UNIDENTIFIED;
}

std::string runReason(const RunFacts &run)
{
    if (run.verdict == VERDICT_NORQ)
        return "none of the " + std::to_string(run.samples) + " samples has a requirement";
    if (run.verdict == VERDICT_NO_LIMIT)
        return run.lookup.reason;
    return "";
}

/* text as UTF-8, as the workbook writes it. */
static std::string utf8(const std::string &text)
{
    std::string out(2 * text.size() + 1, '\0');
    out.resize(TextAsUtf8(out.data(), (int)out.size(), text.c_str(), (int)text.size()));
    return out;
}

std::string xmlText(const std::string &text)
{
    std::string out;
    for (char c : utf8(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        /* In an attribute a reader turns these three into blanks unless
           they come as references. */
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            if ((unsigned char)c >= 0x20)
                out += c;
        }
    }
    return out;
}

std::string jsonText(const std::string &text)
{
    std::string out = "\"";
    for (char c : utf8(text)) {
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

static void addCounts(SuiteCounts *counts, const ImportFacts &facts)
{
    for (const RunFacts &run : facts.runs) {
        counts->tests++;
        counts->failures += run.verdict == VERDICT_FAIL;
        counts->skipped += run.verdict == VERDICT_NORQ || run.verdict == VERDICT_NO_LIMIT;
    }
    if (!facts.imported) {
        counts->tests++;
        counts->errors++;
    }
}

static void countAttributes(std::string *out, const SuiteCounts &counts)
{
    xmlAttribute(out, "tests", std::to_string(counts.tests));
    xmlAttribute(out, "failures", std::to_string(counts.failures));
    xmlAttribute(out, "errors", std::to_string(counts.errors));
    xmlAttribute(out, "skipped", std::to_string(counts.skipped));
}

static void junitTestCase(std::string *out, const RunFacts &run)
{
    *out += "    <testcase";
    xmlAttribute(out, "name", run.sheetName);
    xmlAttribute(out, "classname", sectionOf(run));
    if (run.verdict == VERDICT_PASS) {
        *out += "/>\n";
        return;
    }
    *out += ">\n      ";
    if (run.verdict == VERDICT_FAIL) {
        *out += "<failure";
        xmlAttribute(out, "message", failureMessage(run));
        xmlAttribute(out, "type", "FAIL");
    } else {
        *out += "<skipped";
        xmlAttribute(out, "message", std::string(verdictName(run.verdict)) + ": " + runReason(run));
    }
    *out += "/>\n    </testcase>\n";
}

static void junitTestSuite(std::string *out, const ImportFacts &facts)
{
    SuiteCounts counts = {0, 0, 0, 0};
    addCounts(&counts, facts);
    *out += "  <testsuite";
    xmlAttribute(out, "name", facts.file);
    countAttributes(out, counts);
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
        junitTestCase(out, run);
    if (!facts.imported) {
        *out += "    <testcase";
        xmlAttribute(out, "name", IMPORT_CASE_NAME);
        xmlAttribute(out, "classname", IMPORT_CASE_CLASS);
        *out += ">\n      <error";
        xmlAttribute(out, "message", facts.error.empty() ? "the import failed" : facts.error);
        *out += "/>\n    </testcase>\n";
    }
    *out += "  </testsuite>\n";
}

std::string junitReport(const std::vector<ImportFacts> &imports)
{
    SuiteCounts counts = {0, 0, 0, 0};
    for (const ImportFacts &facts : imports)
        addCounts(&counts, facts);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    xmlAttribute(&out, "name", IMPORT_CASE_CLASS);
    countAttributes(&out, counts);
    out += ">\n";
    for (const ImportFacts &facts : imports)
        junitTestSuite(&out, facts);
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

static std::string jsonRun(const RunFacts &run)
{
    int identified = run.testIndex >= 0 && run.testIndex < TEST_COUNT;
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
        {"firstFailTime", jsonNumber(run.firstFailTime, run.failCount > 0)},
        {"worstMargin", jsonNumber(run.worstMargin, run.hasMargin)},
        {"worstMarginTime", jsonNumber(run.worstMarginTime, run.hasMargin)},
        {"verdict", jsonText(verdictName(run.verdict))},
        {"limitOutcome", jsonText(limitOutcomeName(run.lookup.outcome))},
        {"reason", run.verdict == VERDICT_PASS || run.verdict == VERDICT_FAIL ? "null" : jsonText(runReason(run))},
    };
    return jsonObject(members, "{", ", ", "}");
}

/* A file's object, its members one a line and its runs one a line. */
static std::string jsonFile(const ImportFacts &facts)
{
    std::string runs = "[";
    for (size_t i = 0; i < facts.runs.size(); i++)
        runs += (i == 0 ? "\n        " : ",\n        ") + jsonRun(facts.runs[i]);
    runs += facts.runs.empty() ? "]" : "\n      ]";
    JsonMembers members = {
        {"file", jsonText(facts.file)},
        {"path", jsonText(facts.path)},
        {"workbook", facts.workbook.empty() ? "null" : jsonText(facts.workbook)},
        {"imported", facts.imported ? "true" : "false"},
        {"error", facts.imported ? "null" : jsonText(facts.error)},
        {"runs", runs},
    };
    return jsonObject(members, "    {\n      ", ",\n      ", "\n    }");
}

std::string jsonReport(const std::vector<ImportFacts> &imports)
{
    std::string out = "{\n  \"files\": [";
    for (size_t i = 0; i < imports.size(); i++)
        out += (i == 0 ? "\n" : ",\n") + jsonFile(imports[i]);
    out += imports.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}
