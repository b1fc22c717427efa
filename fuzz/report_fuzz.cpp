/*
 * Fuzzes the reports of verdicts: a file name, an error message, a sheet
 * name, a test name, a reason and a host name made of any bytes, and any
 * numbers, go into the JUnit and JSON documents. The JUnit document must be well-formed XML to expat, and the
 * file name must read back from it as its UTF-8 form less the control
 * characters XML cannot hold; the JSON document must be UTF-8 with no raw
 * control character but the line breaks between its members. The HTML
 * report of the same facts, with a series of any numbers and verdicts and
 * now and then against a baseline, must be UTF-8 without control
 * characters but tabs and line ends, hold the page's one script only, and
 * show the file name escaped.
 */
#include "cli/cli.h"
#include "import/import.h"
#include "platform/files/texts.h"
#include "reports/reports.h"
#include "state/state.h"

#include <expat.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define MAX_TEXT 80 /* bytes of one fuzzed text */

/* The name attribute of the first <testsuite>, as expat reads it. */
static void XMLCALL firstSuiteName(void *userData, const XML_Char *element, const XML_Char **attributes)
{
    std::string *name = (std::string *)userData;
    if (strcmp(element, "testsuite") != 0 || !name->empty())
        return;
    for (int i = 0; attributes[i]; i += 2)
        if (strcmp(attributes[i], "name") == 0)
            *name = std::string("=") + attributes[i + 1];
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    RunFacts run = {};
    std::string sheet = input.ConsumeRandomLengthString(ANY_SHEET_NAME_SIZE - 1);
    std::string test = input.ConsumeRandomLengthString(FIELD_SIZE - 1);
    CopyText(run.sheetName, ANY_SHEET_NAME_SIZE, sheet.c_str(), -1);
    CopyText(run.record.testName, FIELD_SIZE, test.c_str(), -1);
    run.testIndex = input.ConsumeIntegralInRange(-1, 26);
    run.verdict = input.ConsumeIntegralInRange(VERDICT_NO_LIMIT, VERDICT_FAIL);
    run.samples = input.ConsumeIntegralInRange(0, SAMPLE_CAPACITY - 1);
    run.failCount = input.ConsumeIntegralInRange(0, run.samples);
    run.hasMargin = input.ConsumeBool();
    run.worstMargin = input.ConsumeFloatingPoint<double>();
    run.worstMarginTime = input.ConsumeFloatingPoint<double>();
    run.firstFailTime = input.ConsumeFloatingPoint<double>();
    run.worstLevel = input.ConsumeFloatingPoint<double>();
    run.worstLimit = input.ConsumeFloatingPoint<double>();
    run.record.deltaT = input.ConsumeFloatingPoint<double>();
    run.failTimesKept = input.ConsumeIntegralInRange(0, FAIL_TIMES_KEPT);
    for (int i = 0; i < run.failTimesKept; i++)
        run.failTimes[i] = input.ConsumeFloatingPoint<double>();
    run.seconds = input.ConsumeFloatingPoint<double>();
    run.lookup.outcome =
        (LimitOutcome)input.ConsumeIntegralInRange((int)LIMIT_FOUND, (int)NO_LIMIT_INCOMPLETE_SECTION);
    std::string reason = input.ConsumeRandomLengthString(LIMIT_REASON_SIZE - 1);
    CopyText(run.lookup.reason, LIMIT_REASON_SIZE, reason.c_str(), -1);
    ReportContext context;
    context.program = "kovan-report";
    context.version = "1.0";
    context.created = input.ConsumeFloatingPoint<double>();
    context.hostname = input.ConsumeRandomLengthString(MAX_TEXT);
    context.options = {{"junit", jsonText(input.ConsumeRandomLengthString(MAX_TEXT))}};
    ImportFacts facts;
    facts.file = input.ConsumeRandomLengthString(MAX_TEXT);
    facts.file = facts.file.substr(0, strlen(facts.file.c_str())); /* a name as a C string holds it */
    facts.error = input.ConsumeRandomLengthString(MAX_TEXT);
    facts.imported = input.ConsumeBool();
    facts.applied = input.ConsumeBool();
    facts.runs = {run};
    facts.started = input.ConsumeFloatingPoint<double>();
    facts.seconds = input.ConsumeFloatingPoint<double>();
    RunSeries series;
    size_t samples = input.ConsumeIntegralInRange<size_t>(0, SAMPLE_CAPACITY);
    int limited = input.ConsumeBool(), band = input.ConsumeBool();
    for (size_t i = 0; i < samples; i++) {
        series.level.push_back(input.ConsumeFloatingPoint<float>());
        if (limited) {
            series.upper.push_back(input.ConsumeFloatingPoint<float>());
            series.verdicts.push_back((unsigned char)input.ConsumeIntegralInRange(VERDICT_NORQ, VERDICT_FAIL));
            if (band)
                series.lower.push_back(input.ConsumeFloatingPoint<float>());
        }
    }
    facts.series = {series};

    std::string xml = junitReport(context, {facts});
    std::string name;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &name);
    XML_SetStartElementHandler(parser, firstSuiteName);
    if (XML_Parse(parser, xml.data(), (int)xml.size(), 1) != XML_STATUS_OK) {
        fprintf(stderr, "JUnit: %s\n%s\n", XML_ErrorString(XML_GetErrorCode(parser)), xml.c_str());
        abort();
    }
    XML_ParserFree(parser);
    std::string expected = "=";
    for (char c : utf8Text(facts.file))
        if ((unsigned char)c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            expected += c;
    if (name != expected) {
        fprintf(stderr, "JUnit: the file name reads back as \"%s\"\n", name.c_str());
        abort();
    }

    std::string json = jsonReport(context, {facts});
    if (utf8Text(json) != json) {
        fprintf(stderr, "JSON: not UTF-8\n%s\n", json.c_str());
        abort();
    }
    for (char c : json)
        if ((unsigned char)c < 0x20 && c != '\n') {
            fprintf(stderr, "JSON: a raw control character\n%s\n", json.c_str());
            abort();
        }

    /* Against a baseline, with the run itself missing from it too. */
    if (input.ConsumeBool()) {
        facts.compared = 1;
        facts.baseline = input.ConsumeRandomLengthString(MAX_TEXT);
        facts.runs[0].baseline.change = input.ConsumeIntegralInRange(CHANGE_NEW, CHANGE_REGRESSION);
        facts.runs[0].baseline.verdict = input.ConsumeIntegralInRange(VERDICT_NO_LIMIT, VERDICT_FAIL);
        facts.runs[0].baseline.hasMargin = input.ConsumeBool();
        facts.runs[0].baseline.worstMargin = input.ConsumeFloatingPoint<double>();
        facts.missing = {facts.runs[0]};
        facts.missing[0].baseline.change = CHANGE_MISSING;
    }
    ReportContext heading; /* the page's heading names the host alone */
    heading.hostname = context.hostname;
    std::string html = htmlReport(heading, {facts});
    if (utf8Text(html) != html) {
        fprintf(stderr, "HTML: not UTF-8\n%s\n", html.c_str());
        abort();
    }
    for (char c : html)
        if ((unsigned char)c < 0x20 && c != '\n' && c != '\t' && c != '\r') {
            fprintf(stderr, "HTML: a raw control character\n%s\n", html.c_str());
            abort();
        }
    size_t script = html.find("<script");
    std::string heading2 = "><bdi>" + htmlText(facts.file.empty() ? facts.path : facts.file) + "</bdi></h2>";
    if (script == std::string::npos || html.find("<script", script + 1) != std::string::npos ||
        html.find(heading2) == std::string::npos) {
        fprintf(stderr, "HTML: a script of the texts', or the file name unescaped\n%s\n", html.c_str());
        abort();
    }
    return 0;
}
